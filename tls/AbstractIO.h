#pragma once

#include "Core/Expected.h"
#include "tls/OpenSSLError.h"

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/bio.h>

#include <variant>

namespace wendax {

// One memory BIO: turns the library's byte streams into byte buffers and back.
class AbstractIO {
public:
    struct WriteFailure {
        int lastReturn = 0;
    };
    struct ReadFailure {
        int lastReturn = 0;
    };
    // The last BIO_write/BIO_read return, so a broken BIO can be told from an empty one.
    using Error = std::variant<WriteFailure, ReadFailure>;

    // An empty read-write memory BIO that this wrapper frees.
    static Expected<AbstractIO, OpenSSLError> makeEmpty();
    // A read-only memory BIO over a private copy of `bytes`, kept alive with the BIO.
    static Expected<AbstractIO, OpenSSLError> makeOver(QByteArray bytes);
    // Wraps an existing BIO; with `owned` false someone else (an SSL object) frees it.
    static AbstractIO wrap(BIO* bio, bool owned);

    AbstractIO(AbstractIO&& other) noexcept;
    AbstractIO& operator=(AbstractIO&& other) noexcept;
    AbstractIO(const AbstractIO&) = delete;
    AbstractIO& operator=(const AbstractIO&) = delete;
    ~AbstractIO();

    BIO* bio() const { return m_bio; }
    bool owned() const { return m_owned; }

    // Everything the BIO holds, in one read.
    Expected<QByteArray, OpenSSLError> readAll();
    // Everything until the BIO would block; may be empty.
    Expected<QByteArray, Error> drain();
    // All of `bytes`, however many calls it takes; empty input writes nothing.
    Expected<Ok, Error> write(QByteArrayView bytes);

private:
    AbstractIO(BIO* bio, bool owned, QByteArray backing);

    BIO* m_bio = nullptr;
    bool m_owned = false;
    QByteArray m_backing;
};

} // namespace wendax
