/*
 * Wraps one OpenSSL BIO in a move-only owner that frees it on destruction only when it owns it.
 * The factories either create a memory BIO (empty, or reading a private buffer) or adopt an
 * existing BIO. A buffer-backed BIO keeps its QByteArray in m_backing, so the bytes it reads stay
 * alive as long as the BIO. readAll, drain and write move bytes between the BIO and Qt buffers and
 * report failures as Expected errors.
 */
#include "tls/AbstractIO.h"

#include "tls/TLSLibrary.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace wendax {

AbstractIO::AbstractIO(BIO* bio, bool owned, QByteArray backing)
    : m_bio(bio), m_owned(owned), m_backing(std::move(backing)) {}

// Leaves the source with a null BIO and no ownership, so its destructor frees nothing.
AbstractIO::AbstractIO(AbstractIO&& other) noexcept
    : m_bio(std::exchange(other.m_bio, nullptr)), m_owned(std::exchange(other.m_owned, false)),
      m_backing(std::move(other.m_backing)) {}

AbstractIO& AbstractIO::operator=(AbstractIO&& other) noexcept {
    if (this != &other) {
        // Frees the BIO this object held before taking over the other's; an owned BIO would
        // otherwise leak.
        if (m_owned && m_bio)
            BIO_free(m_bio);
        m_bio = std::exchange(other.m_bio, nullptr);
        m_owned = std::exchange(other.m_owned, false);
        m_backing = std::move(other.m_backing);
    }
    return *this;
}

AbstractIO::~AbstractIO() {
    if (m_owned && m_bio)
        BIO_free(m_bio);
}

Expected<AbstractIO, OpenSSLError> AbstractIO::makeEmpty() {
    initialiseTLSLibrary();
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio)
        return Unexpected{OpenSSLError::unknown};
    return AbstractIO(bio, true, {});
}

Expected<AbstractIO, OpenSSLError> AbstractIO::makeOver(QByteArray bytes) {
    initialiseTLSLibrary();
    // BIO_new_mem_buf takes an int length, so larger buffers are refused rather than truncated.
    if (bytes.size() > INT_MAX)
        return Unexpected{OpenSSLError::unknown};
    bytes.detach(); // the BIO reads the buffer in place, so it must be ours alone
    BIO* bio = BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size()));
    if (!bio)
        return Unexpected{OpenSSLError::unknown};
    // Moving the QByteArray keeps the same storage the BIO points into, now held in m_backing.
    return AbstractIO(bio, true, std::move(bytes));
}

AbstractIO AbstractIO::wrap(BIO* bio, bool owned) {
    return AbstractIO(bio, owned, {});
}

Expected<QByteArray, OpenSSLError> AbstractIO::readAll() {
    // Pending bytes are capped at INT_MAX because BIO_read takes an int; with 10 bytes pending, a
    // 10-byte buffer is filled in one call.
    const int n = static_cast<int>(std::min<size_t>(BIO_ctrl_pending(m_bio), INT_MAX));
    QByteArray buffer(n, '\0');
    if (n == 0)
        return buffer;
    if (BIO_read(m_bio, buffer.data(), n) == 0)
        return Unexpected{OpenSSLError::unknown};
    return buffer;
}

Expected<QByteArray, AbstractIO::Error> AbstractIO::drain() {
    constexpr int chunk = 8192;
    char buffer[chunk];
    QByteArray result;
    for (;;) {
        const int r = BIO_read(m_bio, buffer, chunk);
        if (r > 0) {
            result.append(buffer, r);
            continue;
        }
        // With retry set, a non-positive return only means no data for now, so the bytes read so
        // far are the result; otherwise that return is kept in ReadFailure.
        if (BIO_should_retry(m_bio))
            return result;
        return Unexpected{Error{ReadFailure{r}}};
    }
}

Expected<Ok, AbstractIO::Error> AbstractIO::write(QByteArrayView bytes) {
    const char* data = bytes.data();
    qsizetype remaining = bytes.size();
    while (remaining > 0) {
        // Each call offers at most INT_MAX bytes and the loop advances by what BIO_write accepted;
        // 100 bytes accepted as 60 and then 40 take two passes.
        const int count = static_cast<int>(std::min<qsizetype>(remaining, INT_MAX));
        const int r = BIO_write(m_bio, data, count);
        if (r <= 0)
            return Unexpected{Error{WriteFailure{r}}};
        data += r;
        remaining -= r;
    }
    return Ok{};
}

} // namespace wendax
