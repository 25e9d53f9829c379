#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace wendax {

// A text colour, components between 0 and 1, opaque. Kept free of QtGui so the code
// presentation runs headless; viewers turn it into a QColor.
struct TextColor {
    double red = 0;
    double green = 0;
    double blue = 0;

    friend bool operator==(const TextColor&, const TextColor&) = default;
};

// The display attributes of a piece of code: only a text colour.
using TextAttributes = TextColor;

// Text with a colour per range: the highlighted form of code that viewers turn into a
// QTextDocument. Runs cover the whole text in order; neighbouring runs never share a colour.
class AttributedText {
public:
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        std::optional<TextColor> color;

        friend bool operator==(const Run&, const Run&) = default;
    };

    AttributedText() = default;
    // The whole text without attributes.
    static AttributedText plain(const QString& text);

    void append(QStringView text, std::optional<TextColor> color = std::nullopt);
    void append(const AttributedText& other);

    const QString& text() const { return m_text; }
    const QList<Run>& runs() const { return m_runs; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // The colour at a UTF-16 index (none outside the text or in an uncoloured run).
    std::optional<TextColor> colorAt(qsizetype index) const;

    friend bool operator==(const AttributedText&, const AttributedText&) = default;

private:
    QString m_text;
    QList<Run> m_runs;
};

} // namespace wendax
