/*
 * Unit tests for the upstream helpers: URL repair before parsing, UpstreamURL parsing into host,
 * port and request target, the incremental ResponseParser, and StreamInflater decoding of gzip,
 * zlib and raw deflate. compress uses zlib's windowBits to choose the wrapper: 15 for zlib, 31 for
 * gzip and -15 for raw deflate. For the parser, parseSplit feeds a response in two pieces at a
 * chosen cut, and collect folds the emitted events into a Parsed record.
 */
#include "proxy/upstream/ResponseParser.h"
#include "proxy/upstream/StreamInflater.h"
#include "proxy/upstream/URLRepair.h"
#include "proxy/upstream/UpstreamURL.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "tests/support/Deflate.h"

#include <zlib.h>

using namespace wendax;

namespace {

// Always uses best compression, so outputs are repeatable within a run.
QByteArray compress(const QByteArray& data, int windowBits) {
    return test::deflated(data, windowBits, Z_BEST_COMPRESSION);
}

// A repetitive body of 2000 numbered lines, large enough to span many output pieces and to
// compress well.
QByteArray sampleText() {
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + QByteArray::number(i) + " of a body that compresses well\n";
    return text;
}

} // namespace

TEST(URLRepair, RepairsTheWayTheUpstreamParserNeeds) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Each case shows one repair. A space becomes %20. A lone or invalid '%' becomes %25. Escapes
    // of unreserved characters are decoded or upper-cased, so %7e gives %7E and %41 gives A.
    // Percent-encoded non-ASCII bytes are escaped again, so %C3%A9 gives %25C3%25A9. '#' is
    // escaped, keeping the fragment in the path. A raw é is left alone. Braces and the bar are
    // escaped, and an empty string comes back empty.
    const Case cases[] = {
        {"http://h.example:8080/a b", "http://h.example:8080/a%20b"},
        {"http://h/p/100%", "http://h/p/100%25"},
        {"http://h/p?v=%zz", "http://h/p?v=%25zz"},
        {"http://h/%7e/%41", "http://h/%7E/A"},
        {"http://h/%C3%A9", "http://h/%25C3%25A9"},
        {"http://h/a?x=1&y=&=z", "http://h/a?x=1&y=&=z"},
        {"http://h/%", "http://h/%25"},
        {"http://h/%4", "http://h/%254"},
        {"http://h/caf\u00e9#frag", "http://h/caf\u00e9%23frag"},
        {"http://h/{x}|", "http://h/%7Bx%7D%7C"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto repaired = repairURLString(QString::fromUtf8(c.in));
        ASSERT_TRUE(repaired.has_value()) << c.in;
        EXPECT_EQ(repaired->toStdString(), std::string(c.out)) << c.in;
    }
    QString lone = QStringLiteral("http://h/");
    // A lone high surrogate cannot be encoded, so repair must give nullopt.
    lone += QChar(0xD800);
    EXPECT_FALSE(repairURLString(lone).has_value());
}

TEST(UpstreamURL, KeepsTheTargetAsWrittenAndRefusesWhatCannotBeSent) {
    struct Case {
        const char* text;
        bool ok;
        bool tls;
        const char* host;
        int port;
        const char* target;
    };
    // Accepted targets stay as written, %41 and %2e%2e included. The scheme is matched without
    // case, and https defaults to 443. Userinfo is dropped and an empty path becomes "/". IPv6
    // brackets are removed and the fragment dropped. With the flag false, raw spaces, bad escapes,
    // port 99999, an empty host, relative text and raw non-ASCII are refused.
    const Case cases[] = {
        {"http://h/a/%41/%2e%2e/{x}?q=%41&r", true, false, "h", 80, "/a/%41/%2e%2e/{x}?q=%41&r"},
        {"HTTPS://Host.example", true, true, "Host.example", 443, "/"},
        {"http://u:p@h:8080?x", true, false, "h", 8080, "/?x"},
        {"http://[::1]:81/x#frag", true, false, "::1", 81, "/x"},
        {"http://h/a b", false, false, "", 0, ""},
        {"http://h/100%", false, false, "", 0, ""},
        {"http://h/%zz", false, false, "", 0, ""},
        {"http://h:99999/", false, false, "", 0, ""},
        {"http:///path", false, false, "", 0, ""},
        {"/relative", false, false, "", 0, ""},
        {"http://h/caf\u00e9", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        const auto url = UpstreamURL::parse(QString::fromUtf8(c.text), false);
        ASSERT_EQ(url.has_value(), c.ok) << c.text;
        if (!url)
            continue;
        EXPECT_EQ(url->tls, c.tls) << c.text;
        EXPECT_EQ(url->host.toStdString(), std::string(c.host)) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->target.toStdString(), std::string(c.target)) << c.text;
    }
    // The optional out-parameter tells why parsing failed.
    UpstreamURL::Failure failure{};
    EXPECT_FALSE(UpstreamURL::parse(QStringLiteral("ftp://h/x"), false, &failure));
    EXPECT_EQ(failure, UpstreamURL::Failure::UnsupportedScheme);

    // With the flag true, non-ASCII is percent-encoded as UTF-8 in both the target and the
    // absolute form.
    const auto encoded = UpstreamURL::parse(QString::fromUtf8("http://h:81/caf\u00e9"), true);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->target, "/caf%C3%A9");
    EXPECT_EQ(encoded->absoluteForm, "http://h:81/caf%C3%A9");
}

namespace {

struct Parsed {
    std::vector<ResponseHeadLines> heads;
    QByteArray body;
    bool complete = false;
    std::optional<QString> error;
    // Holds bytesAfterEnd, the bytes fed past the end of the response.
    qint64 after = 0;
};

void collect(Parsed& out, const ResponseParser::Result& result) {
    for (const auto& event : result.events) {
        if (event.kind == ResponseParser::Event::Kind::Head)
            out.heads.push_back(event.head);
        else if (event.kind == ResponseParser::Event::Kind::Body)
            out.body += event.body.toByteArray();
        else
            out.complete = true;
    }
    // Only the first error is kept, so a later finish cannot overwrite the cause.
    if (result.error && !out.error)
        out.error = result.error;
}

// The cut may be 0 or the full size, so either piece can be empty. The flag tells the parser the
// request was HEAD, and finish is called only when the case ends by connection close.
Parsed parseSplit(const QByteArray& wire, qsizetype cut, bool head, bool eof) {
    ResponseParser parser(head);
    Parsed out;
    collect(out, parser.feed(QByteArrayView(wire).first(cut)));
    collect(out, parser.feed(QByteArrayView(wire).sliced(cut)));
    if (eof)
        collect(out, parser.finish());
    out.after = parser.bytesAfterEnd();
    return out;
}

} // namespace

TEST(ResponseParser, ReadsEveryFramingWhereverTheBytesAreCut) {
    struct Case {
        const char* name;
        QByteArray wire;
        bool headRequest;
        bool eof;
        unsigned status;
        QByteArray body;
        qint64 contentLength;
        qint64 after;
    };
    // Each case shows one framing. In "length", contentLength is 5 and "EXTRA" gives after = 5.
    // Chunk extensions and trailers are consumed, and contentLength is -1 when chunked. Chunked
    // encoding overrides a Content-Length of 99. A close-delimited body needs eof. HEAD, 204 and
    // 304 answers have empty bodies whatever their length header says. 1xx heads are skipped, so
    // only the 299 head is reported.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\nx-a: \r\n\r\nhelloEXTRA",
         false, false, 200, "hello", 5, 5},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n "
         "world\r\n0\r\nTrailer: x\r\n\r\n",
         false, false, 200, "hello world", -1, 0},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n"
         "2\r\nok\r\n0\r\n\r\n",
         false, false, 200, "ok", -1, 0},
        {"close delimited", "HTTP/1.0 200 ok\r\nContent-type: text/html\r\n\r\n<p>all</p>", false,
         true, 200, "<p>all</p>", -1, 0},
        {"head", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, false, 200, "", 0, 0},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, false, 204, "", 0, 0},
        {"not modified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", false, false,
         304, "", 0, 0},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 299 Whatever\r\nContent-Length: 2\r\n\r\nok",
         false, false, 299, "ok", 2, 0},
    };
    for (const Case& c : cases) {
        // Tries every cut from 0 to the full size, so each byte boundary, including inside CRLF,
        // is crossed once.
        for (qsizetype cut = 0; cut <= c.wire.size(); ++cut) {
            const Parsed p = parseSplit(c.wire, cut, c.headRequest, c.eof);
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            ASSERT_FALSE(p.error.has_value()) << p.error->toStdString();
            ASSERT_EQ(p.heads.size(), 1u);
            EXPECT_EQ(p.heads[0].statusCode, c.status);
            EXPECT_EQ(p.heads[0].contentLength, c.contentLength);
            EXPECT_EQ(p.body, c.body);
            EXPECT_TRUE(p.complete);
            EXPECT_EQ(p.after, c.after);
        }
    }
}

TEST(ResponseParser, KeepsHeaderLinesInOrderWithCaseAndEmptyValues) {
    ResponseParser parser(false);
    Parsed out;
    // Names that differ only in case stay separate and in order, and an empty value is kept as an
    // empty string.
    collect(out, parser.feed("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Empty:\r\nset-cookie: "
                             "b=2, c=3\r\nSET-COOKIE: d=4\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_EQ(out.heads.size(), 1u);
    const std::vector<std::pair<QByteArray, QByteArray>> expected = {
        {"Set-Cookie", "a=1"}, {"X-Empty", ""},         {"set-cookie", "b=2, c=3"},
        {"SET-COOKIE", "d=4"}, {"Content-Length", "0"},
    };
    EXPECT_EQ(out.heads[0].headers, expected);
    // An HTTP/1.1 answer with a Content-Length keeps the connection reusable.
    EXPECT_TRUE(parser.keepAlive());
}

TEST(ResponseParser, ReportsBrokenAndCutOffResponses) {
    const struct {
        const char* name;
        QByteArray wire;
    } cases[] = {
        {"nothing", ""},
        {"garbage", "SSH-2.0-OpenSSH\r\n"},
        {"head cut", "HTTP/1.1 200 OK\r\nContent-Le"},
        {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"chunk cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
    };
    // Each input must report an error by the time finish returns, never complete, and not leave
    // the connection reusable.
    for (const auto& c : cases) {
        ResponseParser parser(false);
        Parsed out;
        collect(out, parser.feed(c.wire));
        collect(out, parser.finish());
        EXPECT_TRUE(out.error.has_value()) << c.name;
        EXPECT_FALSE(out.complete) << c.name;
        EXPECT_FALSE(parser.keepAlive()) << c.name;
    }
}

TEST(StreamInflater, DecodesEveryWrapperFedByteByByte) {
    const QByteArray text = sampleText();
    const struct {
        const char* name;
        StreamInflater::Format format;
        QByteArray encoded;
    } cases[] = {
        {"gzip", StreamInflater::Format::Gzip, compress(text, 15 + 16)},
        {"zlib as gzip", StreamInflater::Format::Gzip, compress(text, 15)},
        {"two gzip members", StreamInflater::Format::Gzip,
         compress(text.left(1000), 31) + compress(text.mid(1000), 31)},
        {"deflate zlib", StreamInflater::Format::Deflate, compress(text, 15)},
        {"deflate raw", StreamInflater::Format::Deflate, compress(text, -15)},
        {"zlib", StreamInflater::Format::Zlib, compress(text, 15)},
    };
    // Byte-by-byte feeding checks state kept across calls, and no emitted piece may exceed
    // pieceSize. The cases show that Gzip also accepts a zlib wrapper and two joined members, and
    // Deflate takes both zlib and raw data. The one-shot inflateAll must agree.
    for (const auto& c : cases) {
        StreamInflater inflater(c.format);
        QByteArray out;
        int pieces = 0;
        const auto append = [&](QByteArray piece) {
            EXPECT_LE(piece.size(), StreamInflater::pieceSize);
            out += piece;
            ++pieces;
        };
        for (const char byte : c.encoded)
            ASSERT_FALSE(inflater.feed(QByteArrayView(&byte, 1), append)) << c.name;
        ASSERT_FALSE(inflater.finish(append)) << c.name;
        EXPECT_EQ(out, text) << c.name;
        EXPECT_EQ(inflateAll(c.encoded, c.format), text) << c.name;
    }
}

TEST(StreamInflater, RefusesDamagedTruncatedForeignAndOversizedData) {
    const QByteArray text = sampleText();
    const QByteArray gzip = compress(text, 31);
    QByteArray damaged = gzip;
    // Flips bits in the middle byte, inside the compressed data.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    EXPECT_FALSE(inflateAll(damaged, StreamInflater::Format::Gzip));
    // Cuts 20 bytes off the end, leaving the stream unfinished.
    EXPECT_FALSE(inflateAll(gzip.left(gzip.size() - 20), StreamInflater::Format::Gzip));
    EXPECT_FALSE(inflateAll("plain text, not compressed", StreamInflater::Format::Gzip));
    // Raw deflate lacks the zlib header, so the Zlib format refuses it.
    EXPECT_FALSE(inflateAll(compress(text, -15), StreamInflater::Format::Zlib));
    // Empty input decodes to an empty result rather than a failure.
    EXPECT_EQ(inflateAll("", StreamInflater::Format::Gzip), QByteArray());
    // Bytes after the end of the stream are ignored.
    EXPECT_EQ(inflateAll(compress(text, 15) + "trailing", StreamInflater::Format::Zlib), text);

    // 64 MiB of zeros squeeze into a few KiB; the cap stops it early.
    const QByteArray bomb = compress(QByteArray(64 * 1024 * 1024, '\0'), 31);
    ASSERT_LT(bomb.size(), 200 * 1024);
    // Limits output to 1 MiB. The feed must stop with an error, having passed on no more than
    // that.
    StreamInflater capped(StreamInflater::Format::Gzip, 1024 * 1024);
    qint64 produced = 0;
    const auto error = capped.feed(bomb, [&](QByteArray piece) { produced += piece.size(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_LE(produced, 1024 * 1024);
}
