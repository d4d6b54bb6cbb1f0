#include "core/text/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The sequence that starts at `p` (`left` > 0 bytes remain): its length when it is well-formed;
// otherwise 0, with `subpart` set to the length of its maximal ill-formed subpart (at least 1).
// The second byte's range depends on the lead byte, which is what rules out overlong forms,
// surrogates and values past U+10FFFF; later bytes are plain continuation bytes.
inline std::size_t sequenceAt(const unsigned char* p, std::size_t left, std::size_t& subpart) {
    const unsigned char lead = p[0];
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0; // below: overlong
        } else if (lead == 0xED) {
            high = 0x9F; // above: surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90; // below: overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above: past U+10FFFF
        }
    } else {
        // A continuation byte without lead, C0/C1 (only ever overlong) or F5..FF.
        subpart = 1;
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= left || p[k] < low || p[k] > high) {
            subpart = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// Whether the 8 bytes at `p` are all ASCII.
inline bool asciiWord(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

} // namespace

std::size_t validUtf8PrefixLength(std::string_view text) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        // Names and JSON text are mostly ASCII: eight bytes per step there.
        if (i + 8 <= size && asciiWord(data + i)) {
            i += 8;
            continue;
        }
        std::size_t subpart = 0;
        const std::size_t length = sequenceAt(data + i, size - i, subpart);
        if (length == 0) {
            return i;
        }
        i += length;
    }
    return size;
}

bool isValidUtf8(std::string_view text) {
    return validUtf8PrefixLength(text) == text.size();
}

namespace {

// Appends `text`, whose first `valid` bytes are well-formed, with every ill-formed subpart after them
// replaced: ill-formed subparts and well-formed runs alternate from there on.
void appendRepaired(std::string& out, std::string_view text, std::size_t valid) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    out.append(text.substr(0, valid));
    std::size_t i = valid;
    while (i < text.size()) {
        std::size_t subpart = 1;
        sequenceAt(data + i, text.size() - i, subpart);
        out.append(kReplacement);
        i += subpart;
        const std::size_t run = validUtf8PrefixLength(text.substr(i));
        out.append(text.substr(i, run));
        i += run;
    }
}

} // namespace

void appendValidUtf8(std::string& out, std::string_view text) {
    appendRepaired(out, text, validUtf8PrefixLength(text));
}

std::string toValidUtf8(std::string_view text) {
    const std::size_t valid = validUtf8PrefixLength(text);
    if (valid == text.size()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 2 * kReplacement.size());
    appendRepaired(out, text, valid);
    return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // Back over continuation bytes (10xxxxxx) to the lead byte of the character that would be cut.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

} // namespace orvane::core
