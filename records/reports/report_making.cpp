/*
 * Queries the record for one day or month, builds the document and sends it to a PDF file or a
 * printer. RunReport goes the whole way for the command line and ends in an exit code; PrintReport
 * and SaveReportPdf take a document already built and tell the user of a failure in a box.
 * Printing goes through a function looked up in a separate module, which calls back to have the
 * pages painted.
 */
#include "records/reports/report_making.h"

#include <QDateTime>
#include <QFileDialog>
#include <cstdio>
#include <variant>

#include "history/read_store.h"
#include "modules/module_loading.h"
#include "platform/message_box.h"
#include "records/reports/report_pages.h"
#include "records/reports/report_printing.h"

namespace lumacor::reports {

namespace {

void PrintError(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

}  // namespace

std::optional<ReportDocument> MakeReport(const QSqlDatabase& db,
                                         const history::ReportRequest& request, QString* error) {
    const std::optional<history::ReportData> data = history::QueryReport(db, request, error);
    if (!data) {
        return std::nullopt;
    }
    return BuildReportDocument(*data, QDateTime::currentMSecsSinceEpoch());
}

int RunReport(const history::StoreLocation& location, const history::ReportRequest& request,
              const QString& output) {
    QString error;
    std::optional<history::ReadStore> store = history::ReadStore::Open(location, &error);
    std::optional<ReportDocument> document;
    // If the store did not open, error already says why and the document stays empty, so both
    // failures meet in the check below, which then skips writing.
    if (store) {
        document = MakeReport(store->Database(), request, &error);
        if (!document) {
            error = QStringLiteral("读不出历史记录：%1").arg(error);
        }
    }
    if (!document || !WriteReportPdf(*document, output, &error)) {
        PrintError(QStringLiteral("报表没有生成：%1").arg(error));
        return 1;
    }
    return 0;
}

QDate LastWholeDay() {
    return QDate::currentDate().addDays(-1);
}

QDate LastWholeMonth() {
    const QDate today = QDate::currentDate();
    // Going to day 1 first gives the month's first day: from 15 January 2027 this is 1 December
    // 2026.
    return QDate(today.year(), today.month(), 1).addMonths(-1);
}

QString ReportFileName(const history::ReportRequest& request) {
    return request.kind == history::ReportKind::kDay
               ? QStringLiteral("日报表-%1.pdf").arg(request.date.toString(Qt::ISODate))
               : QStringLiteral("月报表-%1.pdf")
                     .arg(request.date.toString(QStringLiteral("yyyy-MM")));
}

void PrintReport(QWidget* parent, const ReportDocument& document) {
    // The module's entry point, or why it could not be had; looked for at the first print.
    static const std::variant<PrintReportFunction, QString> module =
        []() -> std::variant<PrintReportFunction, QString> {
        // The outcome is static, so a failed lookup is kept too: later prints give the same
        // message without searching again until the program restarts.
        auto found = modules::ResolveModuleFunction(modules::ModuleDirectory(),
                                                    u"lumacor-report-printing", kPrintReportSymbol);
        if (const auto* function = std::get_if<modules::ModuleFunction>(&found)) {
            // The cast checks nothing: the module's function must have the very signature of
            // PrintReportFunction.
            return reinterpret_cast<PrintReportFunction>(*function);
        }
        return std::get<QString>(found);
    }();
    const auto* print = std::get_if<PrintReportFunction>(&module);
    if (print == nullptr) {
        platform::ShowExclamation(
            parent,
            QStringLiteral("报表无法打印：%1。请重新安装本程序。").arg(std::get<QString>(module)));
        return;
    }
    const PrintJob job{.documentName = document.title + QLatin1Char(' ') + document.period,
                       .dialogTitle = QStringLiteral("打印%1").arg(document.title),
                       .paint = [&document](QPagedPaintDevice& printer, QString* error) {
                           // Pages are laid out here, when the module calls back, to fit the
                           // printer it passes. The document is held by reference, so the callback
                           // must not outlive this call.
                           return ReportPages(document, printer).PaintAll(printer, error);
                       }};
    QString error;
    // Other outcomes pass without a message.
    if ((*print)(parent, job, &error) == PrintOutcome::kFailed) {
        platform::ShowExclamation(parent, QStringLiteral("报表没有打印出来：%1").arg(error));
    }
}

void SaveReportPdf(QWidget* parent, const ReportDocument& document, const QString& suggestedName) {
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("报表另存为PDF"), suggestedName, QStringLiteral("PDF 文件 (*.pdf)"));
    QString error;
    // An empty path means the dialog was cancelled: nothing is written or said.
    if (!path.isEmpty() && !WriteReportPdf(document, path, &error)) {
        platform::ShowExclamation(parent, error);
    }
}

}  // namespace lumacor::reports
