// The voice table of the window's Test section: one row per catalogue voice ("name,
// language"), no header, exactly one row selected at all times once one is. The selection
// is exchanged with the window as a voice identifier.
#pragma once

#include "catalogue.h"

#include <QElapsedTimer>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

namespace tessera::app {

class TesseraVoiceTable : public QTableWidget {
public:
    // Selects the voice of `selectedIdentifier` when there is one and scrolls it into view.
    TesseraVoiceTable(std::vector<shared::TesseraVoiceDefinition> voices,
                      const std::string& selectedIdentifier, QWidget* parent = nullptr);

    // Called with the identifier of a row the user (or setSelectedIdentifier) selects.
    std::function<void(const std::string&)> selectionChanged;

    // Brings the selection in line with the window's identifier: an identifier that is
    // already selected, or that no voice has, changes nothing.
    void setSelectedIdentifier(const std::string& identifier);
    // The identifier of the selected row, or empty.
    std::string selectedIdentifier() const;

    // The row of a voice identifier, or -1.
    int rowOf(const std::string& identifier) const;

    // Type-select: the typed letters (gathered while keys follow each other within the
    // platform's interval) select the first row whose "name language" text starts with
    // them, ignoring case.
    void keyboardSearch(const QString& search) override;

protected:
    // A click or key never clears the selection: deselecting commands select instead.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<shared::TesseraVoiceDefinition> voices_;
    bool shown_ = false;
    QString typed_;
    QElapsedTimer lastKey_;
};

}  // namespace tessera::app
