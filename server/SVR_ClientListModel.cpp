#include "server/SVR_ClientListModel.h"

namespace zel {

void TClientListModel::SetText(QString text)
{
    beginResetModel();
    FText = std::move(text);
    FLines.clear();
    qsizetype start = 0;
    while (start < FText.size()) {
        qsizetype end = FText.indexOf(u'\n', start);
        if (end < 0)
            end = FText.size();
        qsizetype stop = end;
        if (stop > start && FText[stop - 1] == u'\r')
            --stop;
        FLines.push_back(TSpan{start, stop - start});
        start = end + 1;
    }
    endResetModel();
}

QString TClientListModel::Line(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= FLines.size())
        return QString();
    return FText.mid(FLines[static_cast<size_t>(row)].Start, FLines[static_cast<size_t>(row)].Length);
}

int TClientListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TClientListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return Line(index.row());
}

}  // namespace zel
