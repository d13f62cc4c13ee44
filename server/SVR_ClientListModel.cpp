/*
 * Keeps the whole report text and one span per line, computed once in each SetText. A row's text
 * is cut out only when a view asks for it.
 */
#include "server/SVR_ClientListModel.h"

#include <string_view>

namespace zel {

void TClientListModel::SetText(QString text)
{
    // The reset brackets the swap, so views drop every old row and index.
    beginResetModel();
    FText = std::move(text);
    // The spans count UTF-16 units of FText itself, so they must be rebuilt whenever FText
    // changes.
    FLines = LineSpans(
        std::u16string_view(reinterpret_cast<const char16_t*>(FText.utf16()), static_cast<size_t>(FText.size())));
    endResetModel();
}

QString TClientListModel::Line(int row) const
{
    // A row outside the spans gives an empty string.
    if (row < 0 || static_cast<size_t>(row) >= FLines.size())
        return QString();
    const TLineSpan& line = FLines[static_cast<size_t>(row)];
    return FText.mid(static_cast<qsizetype>(line.Start), static_cast<qsizetype>(line.Length));
}

int TClientListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TClientListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return Line(index.row());
}

}  // namespace zel
