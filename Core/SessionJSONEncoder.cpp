/*
 * Turns a WendaxSession into compact JSON bytes by writing text directly, with no intermediate
 * JSON tree. A private Writer walks the session from the top: version, then flows (each with its
 * request, optional response and WebSocket), then filters. Everything is appended to one output
 * buffer, while a SessionJSONPath chain kept on the stack names the current place. The first
 * non-finite date is recorded together with its path, and the remaining elements of any list being
 * written are skipped. encode then drops the bytes and returns that error instead.
 */
#include "Core/SessionJSONEncoder.h"
#include "Core/SessionJSONPath.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace wendax {

namespace {

using Session = WendaxSession;
using Message = Session::Flow::HttpMessage;
using Request = Session::Flow::HttpRequest;
using Response = Session::Flow::HttpResponse;
using WebSocket = Response::WebSocket;

using Path = SessionJSONPath;

// Builds one document per encode call: out collects the JSON, and error keeps the first failure.
class Writer {
public:
    QByteArray out;
    // Set only by the first non-finite date, because date() checks it before assigning; later
    // failures leave it as it is.
    std::optional<SessionEncodingError> error;

    // "version" is always written first with first=true, so every later member, including flows
    // and filters, can safely open with a comma.
    void write(const Session& session) {
        out.reserve(estimatedSize(session));
        const Path root;
        out += '{';
        key("version", true);
        string(Session::currentVersion);
        // An absent list leaves its key out entirely rather than writing null or an empty array.
        if (session.flows)
            list(root, "flows", *session.flows);
        if (session.filters)
            list(root, "filters", *session.filters);
        out += '}';
    }

private:
    // Bodies dominate large documents; one allocation up front spares repeated regrowth.
    static qsizetype estimatedSize(const Session& session) {
        // Fixed overhead for the braces and the version member.
        qsizetype bytes = 64;
        const auto bodySize = [](const Message& message) -> qsizetype {
            return message.body ? message.body->data.size() : 0;
        };
        for (const Session::Flow& flow : session.flows.value_or(QList<Session::Flow>())) {
            // Each flow gets a flat 512 bytes for member names and punctuation, plus its largest
            // variable texts.
            bytes += 512 + bodySize(flow.request.message) + flow.request.path.size();
            // The 24 covers the "field" and "value" key names and the quotes around each header
            // item.
            for (const auto& item : flow.request.message.headers)
                bytes += item.field.size() + item.value.size() + 24;
            if (!flow.response)
                continue;
            bytes += bodySize(flow.response->message);
            for (const auto& item : flow.response->message.headers)
                bytes += item.field.size() + item.value.size() + 24;
            if (flow.response->webSocket)
                for (const auto& message : flow.response->webSocket->messages)
                    bytes += 64 + (message.binary ? message.binary->size() : 0) +
                             (message.text ? message.text->size() : 0);
        }
        // Base64 turns every 3 bytes into 4, so the whole sum is scaled by 4/3: an estimate of 300
        // gives 300 / 3 * 4 + 64 = 464. Text is over-reserved the same way, which is acceptable
        // for a capacity hint.
        return bytes / 3 * 4 + 64;
    }

    // Callers must pass first=true for exactly the first member of each object; otherwise the
    // object would open with a stray comma or lose a separator.
    void key(const char* name, bool first = false) {
        if (!first)
            out += ',';
        out += '"';
        out += name;
        out += "\":";
    }

    template <typename T>
    void list(const Path& at, const char* name, const QList<T>& items, bool first = false) {
        key(name, first);
        // Elements get index-only child nodes (null key), so render() yields "flows[2]" rather
        // than "flows.[2]".
        const Path here{&at, name};
        out += '[';
        // Stops at the first error, since the bytes will be discarded anyway.
        for (qsizetype i = 0; i < items.size() && !error; ++i) {
            if (i > 0)
                out += ',';
            value(Path{&here, nullptr, i}, items[i]);
        }
        out += ']';
    }

    void value(const Path&, const Session::Filter& filter) {
        out += '{';
        key("name", true);
        string(filter.name);
        key("nspredicateData");
        bytes(filter.nspredicateData);
        out += '}';
    }

    void value(const Path& at, const Session::Flow& flow) {
        out += '{';
        bool first = true;
        // originFileName is optional, so first records whether "request" still needs its leading
        // comma.
        if (flow.originFileName) {
            key("originFileName", first);
            string(*flow.originFileName);
            first = false;
        }
        key("request", first);
        request(Path{&at, "request"}, flow.request);
        if (flow.response) {
            key("response");
            response(Path{&at, "response"}, *flow.response);
        }
        if (flow.error) {
            key("error");
            string(*flow.error);
        }
        out += '}';
    }

    void request(const Path& at, const Request& request) {
        out += '{';
        key("message", true);
        message(Path{&at, "message"}, request.message);
        key("method");
        string(request.method);
        key("path");
        string(request.path);
        // Absent dates are omitted; present ones get their own path segment for error reporting.
        optionalDate(at, "startDate", request.startDate);
        optionalDate(at, "endDate", request.endDate);
        out += '}';
    }

    void response(const Path& at, const Response& response) {
        out += '{';
        key("message", true);
        message(Path{&at, "message"}, response.message);
        if (response.webSocket) {
            key("webSocket");
            webSocket(Path{&at, "webSocket"}, *response.webSocket);
        }
        key("status");
        integer(response.status);
        key("reason");
        string(response.reason);
        optionalDate(at, "headDate", response.headDate);
        optionalDate(at, "endDate", response.endDate);
        out += '}';
    }

    void message(const Path& at, const Message& message) {
        out += '{';
        key("httpVersion", true);
        string(message.httpVersion);
        list(at, "headers", message.headers);
        if (message.body) {
            key("body");
            // The body object is opened inline with "type" as its first member, so the following
            // key("data") supplies the comma.
            out += "{\"type\":";
            string(sessionEnumText(message.body->type));
            key("data");
            bytes(message.body->data);
            if (message.body->keepsContentCoding) {
                key("keepsContentCoding");
                out += *message.body->keepsContentCoding ? "true" : "false";
            }
            out += '}';
        }
        if (message.countOfTransmittedBodyBytes) {
            key("countOfTransmittedBodyBytes");
            integer(*message.countOfTransmittedBodyBytes);
        }
        out += '}';
    }

    void value(const Path&, const Message::HeaderItem& item) {
        out += '{';
        key("field", true);
        string(item.field);
        key("value");
        string(item.value);
        out += '}';
    }

    void webSocket(const Path& at, const WebSocket& webSocket) {
        out += '{';
        list(at, "messages", webSocket.messages, true);
        if (webSocket.closeMessage) {
            // Gives a date error the path "….webSocket.closeMessage.date".
            const Path here{&at, "closeMessage"};
            const auto& close = *webSocket.closeMessage;
            key("closeMessage");
            out += '{';
            key("code", true);
            integer(close.code);
            if (close.reason) {
                key("reason");
                string(*close.reason);
            }
            key("sender");
            string(sessionEnumText(close.sender));
            key("date");
            date(Path{&here, "date"}, close.date);
            out += '}';
        }
        out += '}';
    }

    void value(const Path& at, const WebSocket::Message& message) {
        out += '{';
        key("type", true);
        string(sessionEnumText(message.type));
        if (message.text) {
            key("text");
            string(*message.text);
        }
        if (message.binary) {
            key("binary");
            bytes(*message.binary);
        }
        key("sender");
        string(sessionEnumText(message.sender));
        key("date");
        date(Path{&at, "date"}, message.date);
        out += '}';
    }

    void optionalDate(const Path& at, const char* name, const std::optional<double>& date) {
        if (!date)
            return;
        key(name);
        this->date(Path{&at, name}, *date);
    }

    // JSON has no text for infinities or NaN; writing null instead would lose the member.
    void date(const Path& at, double seconds) {
        // On failure a '0' is still written so the buffer stays well-formed JSON, even though
        // encode discards it.
        if (!std::isfinite(seconds)) {
            if (!error)
                error = SessionEncodingError{render(&at),
                                             QStringLiteral("Cannot write the date %1: it is not "
                                                            "a finite number.")
                                                 .arg(seconds)};
            out += '0';
            return;
        }
        char buffer[32];
        // Without a format, to_chars gives the shortest text that reads back to the same double,
        // and 32 bytes hold the longest such form.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
        out.append(buffer, result.ptr - buffer);
    }

    template <typename Int> void integer(Int value) {
        // 24 bytes hold any integer of up to 64 bits, including its sign.
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        out.append(buffer, result.ptr - buffer);
    }

    // Standard alphabet with padding, written straight into the output.
    void bytes(const QByteArray& data) {
        static const char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const qsizetype start = out.size();
        const qsizetype size = data.size();
        // Two quotes plus four characters for each started group of three bytes. Four bytes, for
        // example, need 2 + (6 / 3) * 4 = 10 characters: one full group, then one leftover byte
        // written as two characters and "==".
        out.resize(start + 2 + (size + 2) / 3 * 4);
        char* to = out.data() + start;
        const auto* from = reinterpret_cast<const unsigned char*>(data.constData());
        *to++ = '"';
        qsizetype i = 0;
        for (; i + 3 <= size; i += 3) {
            const quint32 group =
                (quint32(from[i]) << 16) | (quint32(from[i + 1]) << 8) | from[i + 2];
            *to++ = alphabet[group >> 18];
            *to++ = alphabet[(group >> 12) & 0x3f];
            *to++ = alphabet[(group >> 6) & 0x3f];
            *to++ = alphabet[group & 0x3f];
        }
        // One leftover byte yields two characters and "=="; two leftover bytes yield three
        // characters and "=".
        if (i < size) {
            const bool two = i + 1 < size;
            const quint32 group = (quint32(from[i]) << 16) | (two ? quint32(from[i + 1]) << 8 : 0);
            *to++ = alphabet[group >> 18];
            *to++ = alphabet[(group >> 12) & 0x3f];
            *to++ = two ? alphabet[(group >> 6) & 0x3f] : '=';
            *to++ = '=';
        }
        *to = '"';
    }

    // Transcodes UTF-16 to UTF-8 by hand while applying JSON escapes, handling surrogate pairs
    // itself.
    void string(const QString& text) {
        // Built in a small buffer: most texts are short, and appending byte by byte is slow.
        char buffer[512];
        std::size_t used = 0;
        const auto put = [&](char byte) {
            // Flushes the full buffer into out before writing the next byte, so texts longer than
            // 512 bytes are handled in chunks.
            if (used == sizeof buffer) {
                out.append(buffer, qsizetype(used));
                used = 0;
            }
            buffer[used++] = byte;
        };
        const auto escape = [&](char16_t unit) {
            static const char hex[] = "0123456789abcdef";
            put('\\');
            put('u');
            for (int shift = 12; shift >= 0; shift -= 4)
                put(hex[(unit >> shift) & 0xf]);
        };
        put('"');
        const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t unit = units[i];
            if (unit < 0x80) {
                switch (unit) {
                case u'"':
                    put('\\');
                    put('"');
                    break;
                case u'\\':
                    put('\\');
                    put('\\');
                    break;
                case u'\n':
                    put('\\');
                    put('n');
                    break;
                case u'\r':
                    put('\\');
                    put('r');
                    break;
                case u'\t':
                    put('\\');
                    put('t');
                    break;
                default:
                    if (unit < 0x20)
                        escape(unit);
                    else
                        put(char(unit));
                }
            } else if (unit < 0x800) {
                // Two-byte form: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
                put(char(0xc0 | (unit >> 6)));
                put(char(0x80 | (unit & 0x3f)));
            } else if (QChar::isHighSurrogate(unit) && i + 1 < size &&
                       QChar::isLowSurrogate(units[i + 1])) {
                // A valid pair becomes one four-byte sequence: U+1F600 gives F0 9F 98 80. The ++i
                // below then skips the low surrogate that was consumed.
                const char32_t code = QChar::surrogateToUcs4(unit, units[i + 1]);
                put(char(0xf0 | (code >> 18)));
                put(char(0x80 | ((code >> 12) & 0x3f)));
                put(char(0x80 | ((code >> 6) & 0x3f)));
                put(char(0x80 | (code & 0x3f)));
                ++i;
            } else if (QChar::isSurrogate(unit) || unit == 0xFEFF) {
                // A lone surrogate has no UTF-8 form, and Qt's reader drops a U+FEFF that
                // starts a string: the escape keeps the text as it was.
                escape(unit);
            } else {
                // Three-byte form for every other unit up to U+FFFF.
                put(char(0xe0 | (unit >> 12)));
                put(char(0x80 | ((unit >> 6) & 0x3f)));
                put(char(0x80 | (unit & 0x3f)));
            }
        }
        put('"');
        // Flushes whatever remains in the buffer, including the closing quote.
        out.append(buffer, qsizetype(used));
    }
};

} // namespace

// Returns the bytes only when no error was recorded; output from a failed encode is never
// returned.
Expected<QByteArray, SessionEncodingError>
SessionJSONEncoder::encode(const WendaxSession& session) const {
    Writer writer;
    writer.write(session);
    if (writer.error)
        return Unexpected{std::move(*writer.error)};
    return std::move(writer.out);
}

const SessionJSONEncoder& sessionJSONEncoder() {
    // A function-local static is initialised once, and C++ makes that first initialisation
    // thread-safe.
    static const SessionJSONEncoder encoder;
    return encoder;
}

} // namespace wendax
