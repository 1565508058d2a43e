#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace tarnwick {

// A hidden ID box: a named text store that belongs to a row of the window.
// It is never shown, so it is a plain value rather than a widget; it keeps its
// text whole, whatever its length.
class HiddenIdBox {
public:
    HiddenIdBox() = default;
    HiddenIdBox(QString name, QString initialText)
        : m_name(std::move(name)), m_text(std::move(initialText)) {}

    const QString& objectName() const { return m_name; }
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }

private:
    QString m_name;
    QString m_text;
};

// A hidden ID list: camera IDs in the order of appending, entry i belonging to
// entry i of the combo box(es) it serves. Never sorted, never shown.
class HiddenIdList {
public:
    HiddenIdList() = default;
    explicit HiddenIdList(QString name) : m_name(std::move(name)) {}

    const QString& objectName() const { return m_name; }
    void clear() { m_entries.clear(); }
    void append(const QString& entry) { m_entries.append(entry); }
    int count() const { return int(m_entries.size()); }
    // Entry i; an index outside the list gives an empty text.
    QString entry(int i) const {
        return (i >= 0 && i < m_entries.size()) ? m_entries.at(i) : QString();
    }
    const QStringList& entries() const { return m_entries; }

private:
    QString m_name;
    QStringList m_entries;
};

} // namespace tarnwick
