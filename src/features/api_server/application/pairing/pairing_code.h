#pragma once
// The pairing code a client device scans to find the server: this machine's usable local IPv4
// addresses, the port and, while access is reserved to paired devices, the key. Also its text form
// for a terminal, drawn as `qrencode -t UTF8` draws it.
#include <QHostAddress>

#include <optional>
#include <string>
#include <vector>

namespace orvane::api::pairing {

// Whether clients can use this dotted IPv4 text: private ranges 10/8, 172.16/12, 192.168/16 and the
// shared range 100/8 as a whole; 169.x is refused. Only the first two parts are examined.
bool isValidServerIp(const std::string& address);
// The usable IPv4 texts among interface addresses, in order, repeats kept.
std::vector<std::string> usableServerAddresses(const std::vector<std::vector<QHostAddress>>& interfaces);
// The interfaces as the operating system lists them, without loopback and link-local addresses.
std::vector<std::vector<QHostAddress>> systemInterfaceAddresses();

// {"ips":[...],"port":N} compact, with "key" after them only when there is a key.
std::string pairingText(const std::vector<std::string>& ips, int port, const std::optional<std::string>& key);

// The QR code of `text` (error correction L, smallest version) for a terminal: two rows of modules a
// line in half-block characters, dark on light, with a quiet zone of 4 modules; lines end with "\n".
// Throws std::runtime_error when the text cannot be encoded.
std::string terminalQrCode(const std::string& text);

} // namespace orvane::api::pairing
