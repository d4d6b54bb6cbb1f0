// The streaming multipart parser against the whole-body reader: every body, cut into pieces anywhere,
// gives the same parts or the same error (parts passed on before an error may differ: a form that
// fails is refused whole). The reader's own tests cover the rules themselves.
#include "core/http/multipart_stream_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace orvane::http;
using namespace std::string_literals;

struct Part {
    std::string headers;
    std::string body;
    bool operator==(const Part&) const = default;
};

// What a body gives: its parts in order, or the message of the error it fails with.
struct Outcome {
    std::vector<Part> parts;
    std::string error;
    bool operator==(const Outcome& other) const {
        return error == other.error && (!error.empty() || parts == other.parts);
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    out << outcome.parts.size() << " parts";
    for (const auto& part : outcome.parts) {
        out << " [" << part.headers << "|" << part.body.size() << " bytes]";
    }
    return out << (outcome.error.empty() ? "" : " error: " + outcome.error);
}

Outcome readWhole(const std::string& body, const std::string& boundary) {
    Outcome outcome;
    try {
        MultipartReader reader(body, boundary);
        while (auto part = reader.next()) {
            outcome.parts.push_back({std::string(part->headerBlock), std::string(part->body)});
        }
    } catch (const MultipartFormatError& error) {
        outcome.error = error.message();
    }
    return outcome;
}

class Collector : public MultipartStreamParser::Listener {
public:
    Outcome outcome;
    bool open = false;
    void partBegins(const MultipartPart& headers) override {
        EXPECT_FALSE(open);
        open = true;
        outcome.parts.push_back({std::string(headers.headerBlock), ""});
    }
    void partBytes(std::string_view bytes) override {
        EXPECT_TRUE(open);
        EXPECT_FALSE(bytes.empty());
        outcome.parts.back().body.append(bytes);
    }
    void partEnds() override {
        EXPECT_TRUE(open);
        open = false;
    }
};

// Streams `body` in pieces that end at `cuts`.
Outcome readStreamed(const std::string& body, const std::string& boundary,
                     const std::vector<std::size_t>& cuts) {
    Collector collector;
    MultipartStreamParser parser(boundary, collector);
    try {
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            parser.feed(std::string_view(body).substr(from, cut - from));
            from = cut;
        }
        parser.feed(std::string_view(body).substr(from));
        parser.finish();
    } catch (const MultipartFormatError& error) {
        collector.outcome.error = error.message();
    }
    return collector.outcome;
}

const std::string kFile = "Content-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n"
                          "Content-Type: image/jpeg\r\n";

// Bodies that reach every state and every error.
const std::vector<std::string> kBodies = {
    "--B\r\n" + kFile + "\r\nphoto\r\n--B--\r\n",
    "preamble\r\n--B\r\n" + kFile + "\r\n\xff\xd8\r\n--C\r\n\0--B\r\n--B  \t\r\n\r\nsecond\r\n--B--epilogue"s,
    "--B\r\n\r\n--B\r\n--B--",                        // an empty part, then a part with no header and no body
    "--B\r\nX: 1\r\n continued\r\n\r\nbody\r\n--B--", // a continuation line
    "--B--",                                          // closed at once
    "no boundary at all",                             // Multipart boundary not found
    "--B",                                            // ends after a boundary
    "--B  ",                                          // ends after blanks
    "--B-",                                           // not followed by a line end
    "--B \r",                                         // not followed by a line end
    "--Bx\r\n\r\n",                                   // not followed by a line end
    "--B\r\nX: 1\r\n",                                // headers not terminated
    "--B\r\nX: 1\n\r\n",                              // header line without CRLF
    "--B\r\n continued first\r\n\r\n--B--",           // invalid header line
    "--B\r\nno colon\r\n\r\n--B--",                   // invalid header line
    "--B\r\n" + kFile + "\r\nphoto without end",      // boundary not closed
    "--B\r\n" + kFile + "\r\nphoto\r\n--B\r\n",       // ends right after a part's delimiter
    "--B\r\n\r\n\r\n--B\r",                           // a CR after the last delimiter
};

TEST(MultipartStreamParserTest, AnyCutGivesWhatTheWholeBodyGives) {
    for (const auto& body : kBodies) {
        SCOPED_TRACE(body);
        const auto expected = readWhole(body, "B");
        EXPECT_EQ(readStreamed(body, "B", {}), expected);
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            ASSERT_EQ(readStreamed(body, "B", {cut}), expected) << "cut at " << cut;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t i = 1; i < body.size(); ++i) {
            everyByte.push_back(i);
        }
        EXPECT_EQ(readStreamed(body, "B", everyByte), expected);
    }
}

TEST(MultipartStreamParserTest, RandomBodiesInRandomPiecesAgreeWithTheReader) {
    // Bodies made of the pieces the rules are about, so that near-misses of a boundary are common.
    const std::vector<std::string> atoms = {"--", "--B", "\r\n--B", "\r\n", "\r",    " ",
                                            "\t", "-",   "B",       "x",    "X: 1",  "\r\n\r\n",
                                            "\n", ":",   " y",      "\0"s,  "--B--", "\r\n--B\r\n"};
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string body;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            body += atoms[random() % atoms.size()];
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < body.size();) {
            at += 1 + random() % 5;
            if (at < body.size()) {
                cuts.push_back(at);
            }
        }
        ASSERT_EQ(readStreamed(body, "B", cuts), readWhole(body, "B")) << body;
    }
}

TEST(MultipartStreamParserTest, MemoryStaysBoundedByTheHeaderLimit) {
    Collector collector;
    MultipartStreamParser parser("B", collector, 1024);
    parser.feed("--B\r\nX: ");
    const std::string filler(600, 'y');
    parser.feed(filler);
    EXPECT_THROW(parser.feed(filler), MultipartFormatError);
    // A header block with many short lines is refused the same way.
    Collector lines;
    MultipartStreamParser many("B", lines, 1024);
    many.feed("--B\r\n");
    std::string block;
    for (int i = 0; i < 200; ++i) {
        block += "X: 1\r\n";
    }
    EXPECT_THROW(many.feed(block), MultipartFormatError);
    // Nothing more is read after a failure.
    EXPECT_NO_THROW(many.feed("\r\n--B--"));
}

} // namespace
