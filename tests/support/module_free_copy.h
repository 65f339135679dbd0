#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace lumacor::test {

// Set in a copy of a test that runs from a folder of its own, with no module beside it.
inline constexpr char kWithoutModules[] = "LUMACOR_TEST_WITHOUT_MODULES";

inline bool InModuleFreeCopy() {
    return qEnvironmentVariableIsSet(kWithoutModules);
}

// Runs the test function `function` of this test in such a copy; true when it passed, with
// what it wrote in `output`.
inline bool PassesInModuleFreeCopy(const QString& function, QByteArray* output) {
    const QTemporaryDir folder;
    const QString copy =
        folder.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)) {
        *output = "cannot copy the test";
        return false;
    }
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kWithoutModules), QStringLiteral("1"));
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(copy, {function});
    const bool finished = run.waitForFinished(60'000);
    *output = run.readAll();
    return finished && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
           output->contains("PASS   : ") && !output->contains("SKIP   : ");
}

}  // namespace lumacor::test
