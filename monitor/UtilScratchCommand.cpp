#include "UtilScratchCommand.h"

#include <QFile>
#include <QProcess>
#include <QTextCodec>

namespace {

// Runs the command with its output going to the scratch file.
void run_to_file(const QString& strProgram, const QStringList& listArgs, const QString& strScratchPath,
                 int iTimeoutMs)
{
    QProcess process;
    process.setStandardOutputFile(strScratchPath, QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(strProgram, listArgs, QIODevice::ReadOnly);
    if (!process.waitForStarted())
        return;
    if (!process.waitForFinished(iTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

// All lines of the file, decoded; empty when it cannot be opened.
QStringList read_lines(const QString& strPath, QTextCodec* pCodec)
{
    QStringList listLines;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return listLines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        listLines.append(pCodec->toUnicode(line));
    }
    return listLines;
}

} // namespace

// Runs a command through a scratch file and returns its output lines.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath, QTextCodec* pCodec, int iTimeoutMs)
{
    run_to_file(strProgram, listArgs, strScratchPath, iTimeoutMs);
    const QStringList listLines = read_lines(strScratchPath, pCodec);
    QFile::remove(strScratchPath);
    return listLines;
}
