#pragma once

#include "Core/HttpHeaderCollection.h"

#include <QList>

namespace wendax {

class FlowHttpMessage;

// A recorded body is kept whole, without its transfer coding, and decoded where the proxy undid
// its content coding; so a head written over it cannot keep the framing it was sent with, and
// keeps its Content-Encoding only over bytes still in that coding.

// What follows a head written over a recorded body.
struct WrittenBody {
    enum class Kind {
        bytes,   // `length` bytes
        noBody,  // nothing, whatever the head says: 1xx, 204, 304, the answer to HEAD
        notKept, // not the body: it was streamed and not recorded, or it has no text to show
    };
    Kind kind = Kind::bytes;
    qint64 length = 0;
    // The bytes are still in the content coding the head names.
    bool keepsContentCoding = false;
};

// For a message whose body is written as `length` bytes: noBody or notKept where those
// apply (a response answering HEAD is known only while it belongs to a flow).
WrittenBody writtenBody(const FlowHttpMessage& message, qint64 length);

// The head's fields over a written body: Transfer-Encoding left out, Content-Encoding too unless
// the body keeps its coding, and
// - bytes: one Content-Length giving the length, at the place of the first Content-Length or
//   Transfer-Encoding recorded, else after the other fields (none added for an empty body
//   that had none);
// - noBody: a recorded Content-Length stays (it describes what a GET would have had);
// - notKept: no Content-Length, since no length would be that of what follows.
QList<HttpHeaderItem> headersOverWrittenBody(const HttpHeaderCollection& headers,
                                             const WrittenBody& body);

} // namespace wendax
