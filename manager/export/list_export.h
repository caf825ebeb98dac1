// The export menu items' common steps, for the selected rows of the syslog
// list (given in list order from the top).
//
// No rows: no dialog, only an information box saying so in one line
// (kExportNothingSelected). Otherwise the save dialog (title
// "Please select exporting <kind> file path.", starting in LogDir, the
// format's filter, no overwrite question); a cancel ends it quietly. The
// chosen path gets the extension rule, the lines are built and written
// whole (export_writer.h), and the status bar says "Export data completed
// successfully.". Any failure from the dialog on: an error box and the
// system log at Error with "<the format's error text> : <reason>", no
// status text. Main thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "manager/export/export_format.h"
#include "manager/export/export_lines.h"
#include "manager/seams/file_chooser.h"
#include "manager/seams/message_boxes.h"

namespace ostrel::manager {

inline constexpr char kExportCompleted[] = "Export data completed successfully.";
inline constexpr char kExportNothingSelected[] =
    "No message is selected to export: select the messages first.";

struct ExportContext {
  FileChooser& Files;
  MessageBoxes& Boxes;
  std::function<void(const QString&)> ShowStatus;
};

void ExportSelectedRows(ExportFormat format, const QStringList& captions,
                        const std::vector<ExportRow>& rows, const ExportContext& context);

}  // namespace ostrel::manager
