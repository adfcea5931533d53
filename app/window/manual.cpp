#include "manual.h"

#include "bundle.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace tessera::app {

namespace fs = std::filesystem;

std::optional<fs::path> TesseraHelp::manualFile(const std::optional<fs::path>& bundle)
{
    if (!bundle)
        return std::nullopt;
    const fs::path file = *bundle / "Contents" / "Resources" / "Manual.html";
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

bool TesseraHelp::openManual(const std::optional<fs::path>& bundle)
{
    const auto file = manualFile(bundle);
    if (!file)
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file->string())));
}

bool TesseraHelp::openManual()
{
    return openManual(mainBundle());
}

}  // namespace tessera::app
