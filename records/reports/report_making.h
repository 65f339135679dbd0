#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include "history/report_query.h"
#include "history/store_location.h"
#include "records/reports/report_document.h"

class QSqlDatabase;
class QWidget;

// Making a daily or monthly report from the record: from the command line into a PDF file, and
// from the trend window onto a printer (Qt's print dialog) or into a PDF file. The record is
// only read; no port is opened.
namespace lumacor::reports {

// The report of `request` from the record, made now. Nullopt with `error` set when the record
// cannot be read.
std::optional<ReportDocument> MakeReport(const QSqlDatabase& db,
                                         const history::ReportRequest& request, QString* error);

// `lumacor --report`: writes the report of `request` from the record at `location` into the
// PDF file `output`; returns the exit code (0, or 1 with the reason on standard error). Needs
// a QGuiApplication (any platform, offscreen will do).
int RunReport(const history::StoreLocation& location, const history::ReportRequest& request,
              const QString& output);

// The day before today and the month before this one: the last whole ones.
QDate LastWholeDay();
QDate LastWholeMonth();

// "日报表-2027-01-03.pdf", "月报表-2027-01.pdf".
QString ReportFileName(const history::ReportRequest& request);

// From a window: asks for a printer (or a file) with Qt's print dialog and prints the report;
// or asks for a file name and writes the PDF. A failure is said in one box.
void PrintReport(QWidget* parent, const ReportDocument& document);
void SaveReportPdf(QWidget* parent, const ReportDocument& document, const QString& suggestedName);

}  // namespace lumacor::reports
