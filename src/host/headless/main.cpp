// orvane-serveurd: the headless host.
int main() { return 0; }
