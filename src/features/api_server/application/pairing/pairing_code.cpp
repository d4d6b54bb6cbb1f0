/*
 * Builds what a client scans to pair with the server. systemInterfaceAddresses lists the machine's
 * addresses per interface, and usableServerAddresses keeps the IPv4 texts that isValidServerIp
 * accepts. pairingText puts those texts, the port and the optional key into compact JSON.
 * terminalQrCode encodes that text with libqrencode and draws it in Unicode half blocks. The
 * functions share no state and chain in that order.
 */
#include "features/api_server/application/pairing/pairing_code.h"

#include <QNetworkInterface>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <qrencode.h>

#include <charconv>
#include <memory>
#include <stdexcept>

namespace orvane::api::pairing {

namespace {

// Accepts only a whole string of decimal digits, with an optional leading minus. An empty part, a
// space or a trailing letter gives nullopt, and "010" gives 10.
std::optional<long> parseDecimal(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool isValidServerIp(const std::string& address) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits on every dot and keeps empty parts, so "10..0.1" gives four parts whose empty second
    // part parseDecimal then refuses.
    for (;;) {
        const std::size_t dot = address.find('.', start);
        parts.push_back(address.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() != 4) {
        return false;
    }
    // Only the first two parts are parsed, so "10.0.x.y" is accepted while "1.2.3", with three
    // parts, is not.
    const std::optional<long> first = parseDecimal(parts[0]);
    const std::optional<long> second = parseDecimal(parts[1]);
    if (!first || !second) {
        return false;
    }
    if (*first == 169) {
        return false;
    }
    if (*first == 10) {
        return true;
    }
    if (*first == 172 && *second >= 16 && *second <= 31) {
        return true;
    }
    if (*first == 192 && *second == 168) {
        return true;
    }
    // Any other first part, such as 8 or 127, is refused, while 100 passes whatever its second
    // part is.
    return *first == 100;
}

std::vector<std::string> usableServerAddresses(const std::vector<std::vector<QHostAddress>>& interfaces) {
    std::vector<std::string> ips;
    for (const auto& addresses : interfaces) {
        for (const QHostAddress& address : addresses) {
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) {
                continue;
            }
            const std::string text = address.toString().toStdString();
            if (isValidServerIp(text)) {
                ips.push_back(text);
            }
        }
    }
    return ips;
}

std::vector<std::vector<QHostAddress>> systemInterfaceAddresses() {
    std::vector<std::vector<QHostAddress>> interfaces;
    for (const QNetworkInterface& networkInterface : QNetworkInterface::allInterfaces()) {
        std::vector<QHostAddress> addresses;
        for (const QNetworkAddressEntry& entry : networkInterface.addressEntries()) {
            const QHostAddress& address = entry.ip();
            // An interface whose addresses are all dropped still adds an empty list, so the result
            // keeps one entry per interface.
            if (address.isLoopback() || address.isLinkLocal()) {
                continue;
            }
            addresses.push_back(address);
        }
        interfaces.push_back(std::move(addresses));
    }
    return interfaces;
}

std::string pairingText(const std::vector<std::string>& ips, int port,
                        const std::optional<std::string>& key) {
    boost::json::array list;
    for (const std::string& ip : ips) {
        list.emplace_back(ip);
    }
    boost::json::object pairing;
    pairing["ips"] = std::move(list);
    pairing["port"] = port;
    // The key comes after ips and port because boost::json::object keeps insertion order when it
    // serializes.
    if (key) {
        pairing["key"] = *key;
    }
    return boost::json::serialize(pairing);
}

std::string terminalQrCode(const std::string& text) {
    // Version 0 lets the encoder pick the smallest version that holds the data.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code) {
        throw std::runtime_error("QR code encoding failed for a text of " + std::to_string(text.size()) +
                                 " bytes");
    }
    constexpr int quietZone = 4;
    const int width = code->width;
    // The quiet zone pads every side; for example, a width of 21 gives a side of 29 modules.
    const int side = width + 2 * quietZone;
    auto dark = [&](int x, int y) {
        x -= quietZone;
        y -= quietZone;
        if (x < 0 || y < 0 || x >= width || y >= width) {
            return false;
        }
        // libqrencode marks a dark module in the lowest bit of each data byte, and the other bits
        // are ignored here.
        return (code->data[y * width + x] & 1) != 0;
    };
    // Light modules are drawn, dark ones left blank: the code reads on a dark terminal background.
    std::string out;
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = dark(x, y);
            // With an odd side the last line has no second row, and that missing row counts as
            // light. For a side of 29, the line for row 28 therefore prints full blocks.
            const bool bottom = y + 1 < side && dark(x, y + 1);
            if (!top && !bottom) {
                out += "\u2588"; // full block
            } else if (!top) {
                out += "\u2580"; // upper half
            } else if (!bottom) {
                out += "\u2584"; // lower half
            } else {
                out += ' ';
            }
        }
        out += '\n';
    }
    return out;
}

} // namespace orvane::api::pairing
