#pragma once

#include <QString>

namespace wendax {

// An error that travels through the layer chain (a socket failure, a TLS failure, a parse
// failure) and may end up as a flow's error text. It carries its printed form: engine
// records print as their type name with their fields, platform errors as the platform's
// own description.
class LayerError {
public:
    explicit LayerError(QString description) : m_description(std::move(description)) {}
    const QString& description() const { return m_description; }

private:
    QString m_description;
};

} // namespace wendax
