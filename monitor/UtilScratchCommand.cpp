#include "UtilScratchCommand.h"

#include "UtilCommand.h"

#include <QIODevice>
#include <QTextCodec>

// Runs a worker command through a scratch file and returns its output lines.
QStringList RunCommandLines(const QString& strProgram, const QStringList& listArgs,
                            const QString& strScratchPath, QTextCodec* pCodec)
{
    QStringList listLines;
    RunCommandScratch(strProgram, listArgs, strScratchPath, enCommandErrDiscard, c_iWorkerCommandTimeoutMs,
                      [&listLines, pCodec](QIODevice& fileOut) {
                          while (!fileOut.atEnd()) {
                              QByteArray line = fileOut.readLine();
                              if (line.endsWith('\n'))
                                  line.chop(1);
                              listLines.append(pCodec->toUnicode(line));
                          }
                      });
    return listLines;
}
