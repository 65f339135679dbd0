#pragma once

#include <QString>
#include <vector>

#include "history/report_query.h"

// A daily or monthly report as texts in tables, ready to be laid out on pages: what the report
// says, apart from how it is drawn.
namespace lumacor::reports {

struct ReportCell {
    QString text;
    int span = 1;            // columns it covers
    bool leftAlign = false;  // long texts (alarm and operation details) read from the left
};
using ReportRow = std::vector<ReportCell>;

struct ReportTable {
    QString caption;
    std::vector<double> widths;     // relative column widths
    std::vector<ReportRow> header;  // repeated on every page the table continues on
    std::vector<ReportRow> body;
};

struct ReportDocument {
    QString title;               // "直流电源屏运行日报表"
    QString period;              // "2027年1月3日", "2027年1月"
    std::vector<QString> facts;  // the panel, the period, when it was made
    std::vector<ReportTable> tables;
};

// The report of `data`, made at `madeAtMs`.
ReportDocument BuildReportDocument(const history::ReportData& data, qint64 madeAtMs);

// A figure of a measurement value (reply order) as the main window writes the value: volts
// and degrees whole, currents in tenths, a discharge with its minus sign.
QString FormatReportValue(int replyIndex, double value);

// "2027/1/3 05:38:49" and "2027年1月3日", whatever the system's language.
QString ReportTime(qint64 timeMs);
QString ReportDate(const QDate& date);

}  // namespace lumacor::reports
