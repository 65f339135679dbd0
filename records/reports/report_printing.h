#pragma once

#include <QPagedPaintDevice>
#include <QString>
#include <QWidget>
#include <functional>

// The printing of a report, a module of its own (lumacor-report-printing:
// report_printing_module.cpp, the only code that links Qt Print Support), loaded when the
// operator first prints, so that a run that prints nothing does not load it. Declared in this
// header alone, so that the program and the module share it without linking each other.
namespace lumacor::reports {

// What is printed: the job's name on the printer, the print dialog's title, and the pages,
// painted on the printer the operator chose (false, `error` set, when it cannot be painted).
struct PrintJob {
    QString documentName;
    QString dialogTitle;
    std::function<bool(QPagedPaintDevice& printer, QString* error)> paint;
};

enum class PrintOutcome { kPrinted, kCancelled, kFailed };

// The module's one entry point: asks for a printer on A4, upright, 15 mm margins, and prints
// `job` on it; kFailed with `error` set when the pages could not be painted.
using PrintReportFunction = PrintOutcome (*)(QWidget* parent, const PrintJob& job, QString* error);
inline constexpr char kPrintReportSymbol[] = "lumacor_print_report";

}  // namespace lumacor::reports
