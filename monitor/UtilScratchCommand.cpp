/*
 * Turns a command's output into text lines by handing RunCommandScratch a reader that collects
 * them in a list.
 */
#include "UtilScratchCommand.h"

#include "UtilCommand.h"

#include <QIODevice>

// Runs a worker command through a scratch file and returns its output lines.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath, enCommandResult* pResult)
{
    QStringList listLines;
    const auto fnRead = [&listLines](QIODevice& fileOut) {
        while (!fileOut.atEnd()) {
            QByteArray line = fileOut.readLine();
            // The last line may end without a newline, so the cut is conditional; a blank line
            // stays as an empty string.
            if (line.endsWith('\n'))
                line.chop(1);
            listLines.append(QString::fromUtf8(line));
        }
    };
    // fnRead appends to listLines by reference, so the list stays empty if it is not called.
    const enCommandResult enResult = RunCommandScratch(strProgram, listArgs, strScratchPath, enCommandErrDiscard,
                                                       c_iWorkerCommandTimeoutMs, fnRead);
    if (pResult != nullptr)
        *pResult = enResult;
    return listLines;
}
