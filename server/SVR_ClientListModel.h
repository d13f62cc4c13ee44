// The lines of the client list, as the newest report gives them. The list view asks only
// for the lines it shows, so a report of thousands of clients costs one pass over its text.
#pragma once

#include "foundation/BIXString.h"

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace zel {

class TClientListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every line by the lines of text: split at its line ends (LF or CR LF); a
    // final line end gives no further line. Views lose their selection.
    void SetText(QString text);
    QString Line(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QString FText;
    std::vector<TLineSpan> FLines;
};

}  // namespace zel
