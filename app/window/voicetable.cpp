#include "voicetable.h"

#include <QApplication>
#include <QHeaderView>

namespace tessera::app {

TesseraVoiceTable::TesseraVoiceTable(std::vector<shared::TesseraVoiceDefinition> voices,
                                     const std::string& selectedIdentifier, QWidget* parent)
    : QTableWidget(static_cast<int>(voices.size()), 1, parent), voices_(std::move(voices))
{
    horizontalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Test voice"));
    for (int row = 0; row < rowCount(); ++row) {
        const auto& voice = voices_[static_cast<size_t>(row)];
        auto* item = new QTableWidgetItem(QString::fromStdString(voice.voiceName + ", " + voice.language));
        item->setData(Qt::UserRole, QString::fromStdString(voice.identifier));
        setItem(row, 0, item);
    }
    connect(this, &QTableWidget::itemSelectionChanged, this, [this] {
        const std::string identifier = this->selectedIdentifier();
        if (!identifier.empty() && selectionChanged)
            selectionChanged(identifier);
    });
    if (const int row = rowOf(selectedIdentifier); row >= 0) {
        selectRow(row);
        scrollToItem(item(row, 0));
    }
}

int TesseraVoiceTable::rowOf(const std::string& identifier) const
{
    for (size_t i = 0; i < voices_.size(); ++i)
        if (voices_[i].identifier == identifier)
            return static_cast<int>(i);
    return -1;
}

std::string TesseraVoiceTable::selectedIdentifier() const
{
    const auto rows = selectionModel()->selectedRows();
    if (rows.isEmpty())
        return {};
    return voices_[static_cast<size_t>(rows.first().row())].identifier;
}

void TesseraVoiceTable::setSelectedIdentifier(const std::string& identifier)
{
    const int row = rowOf(identifier);
    if (row < 0 || identifier == selectedIdentifier())
        return;
    selectRow(row);
    scrollToItem(item(row, 0));
}

void TesseraVoiceTable::keyboardSearch(const QString& search)
{
    if (search.isEmpty()) {
        typed_.clear();
        return;
    }
    if (!lastKey_.isValid() || lastKey_.elapsed() > QApplication::keyboardInputInterval())
        typed_.clear();
    lastKey_.restart();
    typed_ += search;
    for (size_t i = 0; i < voices_.size(); ++i) {
        const auto text = QString::fromStdString(voices_[i].voiceName + " " + voices_[i].language);
        if (text.startsWith(typed_, Qt::CaseInsensitive)) {
            selectRow(static_cast<int>(i));
            scrollToItem(item(static_cast<int>(i), 0));
            return;
        }
    }
}

QItemSelectionModel::SelectionFlags TesseraVoiceTable::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const
{
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    auto flags = QTableWidget::selectionCommand(index, event);
    if (flags & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return flags;
}

void TesseraVoiceTable::showEvent(QShowEvent* event)
{
    QTableWidget::showEvent(event);
    // Rows have their heights only once the table is laid out: scroll the selection into
    // view the first time it shows.
    if (!shown_) {
        shown_ = true;
        if (const int row = rowOf(selectedIdentifier()); row >= 0)
            scrollToItem(item(row, 0), QAbstractItemView::PositionAtCenter);
    }
}

}  // namespace tessera::app
