#include "UtilScratchCommand.h"

#include <QFile>
#include <QProcess>

namespace {

// A CUPS tool answers in well under a second; a hung one must not stall the
// worker for ever.
constexpr int c_iCommandTimeoutMs = 30000;

// Runs the command with its output going to the scratch file.
void run_to_file(const QString& strProgram, const QStringList& listArgs, const QString& strScratchPath)
{
    QProcess process;
    process.setStandardOutputFile(strScratchPath, QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(strProgram, listArgs, QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return;
    if (!process.waitForFinished(c_iCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// All lines of the file, decoded; empty when it cannot be opened.
QStringList read_lines(const QString& strPath)
{
    QStringList listLines;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return listLines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        listLines.append(QString::fromUtf8(line));
    }
    return listLines;
}

} // namespace

// Runs a command through a scratch file and returns its output lines.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath)
{
    run_to_file(strProgram, listArgs, strScratchPath);
    const QStringList listLines = read_lines(strScratchPath);
    QFile::remove(strScratchPath);
    return listLines;
}
