// The report printing module: the print dialog and the printer, Qt Print Support's part.
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>

#include "records/reports/report_printing.h"

// C linkage keeps the exported name unmangled, equal to the text of kPrintReportSymbol; the two
// must change together.
extern "C" Q_DECL_EXPORT lumacor::reports::PrintOutcome lumacor_print_report(
    QWidget* parent, const lumacor::reports::PrintJob& job, QString* error) {
    using lumacor::reports::PrintOutcome;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
    printer.setDocName(job.documentName);
    // The dialog works on `printer` itself, so the layout set above is what it starts from, and
    // the operator's choices are in place when paint runs.
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(job.dialogTitle);
    if (dialog.exec() != QDialog::Accepted) {
        // Nothing has been painted, and `error` is left as it was.
        return PrintOutcome::kCancelled;
    }
    return job.paint(printer, error) ? PrintOutcome::kPrinted : PrintOutcome::kFailed;
}
