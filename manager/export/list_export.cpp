/*
 * Runs one export of selected rows from start to end: the empty check, the save dialog through the
 * given FileChooser, the extension rule, building the lines and writing them whole. Every
 * exception from the dialog onward is caught here and reported once, through the error box and the
 * system log.
 */
#include "manager/export/list_export.h"

#include <exception>
#include <string>

#include "foundation/messages.h"
#include "foundation/settings.h"
#include "foundation/system_log.h"
#include "manager/export/export_writer.h"

namespace ostrel::manager {

void ExportSelectedRows(ExportFormat format, const QStringList& captions,
                        const std::vector<ExportRow>& rows, const ExportContext& context) {
  if (rows.empty()) {
    context.Boxes.Show(BoxKind::kInformation, kExportNothingSelected);
    return;
  }
  const ExportFormatInfo& info = FormatInfo(format);
  std::string reason;
  try {
    const std::optional<std::string> chosen =
        context.Files.SaveFileName(ExportDialogTitle(format).toStdString(),
                                   std::string(info.Filter), foundation::CurrentSettings()->LogDir);
    // An empty result from SaveFileName counts as a cancel: nothing is shown or logged.
    if (!chosen) return;
    const QString path = WithExtension(QString::fromStdString(*chosen), format);
    WriteLinesReplacing(path.toStdString(), ExportLines(format, captions, rows));
    // ShowStatus may be empty, in which case a success shows nothing.
    if (context.ShowStatus) context.ShowStatus(QString::fromLatin1(kExportCompleted));
    return;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "Unknown error";
  }
  const std::string text = foundation::WithDetail(info.ErrorText, reason);
  foundation::WriteSystemLog(text, foundation::llError);
  context.Boxes.Show(BoxKind::kError, text);
}

}  // namespace ostrel::manager
