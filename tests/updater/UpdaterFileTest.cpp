// The update's checks that need no printer: model lookup and the image check.
#include "ModelInfo.h"
#include "TestSupport.h"
#include "UtilFirmwareImage.h"
#include "widget.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velqortest;

namespace {

struct stModelCase
{
    const char* szModel;
    bool bFound;
    int iPid; // when found
};

const stModelCase c_stModelCases[] = {
    {"Velqor KT-210", true, c_iProductIdKT210},
    {"VELQOR KT-430", true, c_iProductIdKT430},
    {"velqor km-450", true, c_iProductIdKM450},
    {"Velqor KT-210 ", false, 0},
    {"KT-210", false, 0},
    {"", false, 0},
};

} // namespace

TEST(UpdaterChecks, ModelLookupIgnoresCaseOnly)
{
    Widget w;
    for (const stModelCase& stCase : c_stModelCases) {
        SCOPED_TRACE(stCase.szModel);
        int iVid = -1;
        int iPid = -1;
        EXPECT_EQ(w.GetPrinterVidPid(stCase.szModel, iVid, iPid), stCase.bFound);
        // Without a match the outputs keep what they held.
        EXPECT_EQ(iVid, stCase.bFound ? c_iVelqorVendorId : -1);
        EXPECT_EQ(iPid, stCase.bFound ? stCase.iPid : -1);
    }
}

namespace {

// How the image file is laid out before the check.
enum class enImageKind { Content, Empty, Missing, Directory, Fifo, DevZeroLink, SparseMax, SparseTooLarge };

// Lays the image out at strPath; false when the case cannot be built here.
bool MakeImageFile(enImageKind kind, const QString& strPath, const QByteArray& content)
{
    const QByteArray path = strPath.toLocal8Bit();
    switch (kind) {
    case enImageKind::Content:
        return WriteFileBytes(strPath, content);
    case enImageKind::Empty:
        return WriteFileBytes(strPath, QByteArray());
    case enImageKind::Missing:
        return true;
    case enImageKind::Directory:
        return QDir().mkdir(strPath);
    case enImageKind::Fifo:
        return mkfifo(path.constData(), 0600) == 0;
    case enImageKind::DevZeroLink:
        return symlink("/dev/zero", path.constData()) == 0;
    case enImageKind::SparseMax:
    case enImageKind::SparseTooLarge: {
        // Holes only: nothing is written, nothing must be read up front.
        const int iFd = open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const off_t iSize = off_t(INT_MAX) + (kind == enImageKind::SparseTooLarge ? 1 : 0);
        const bool bOk = iFd >= 0 && ftruncate(iFd, iSize) == 0;
        if (iFd >= 0)
            close(iFd);
        return bOk;
    }
    }
    return false;
}

} // namespace

// The check opens the file once, without blocking, and judges the open
// file: only a regular file whose size fits the byte count passes, and its
// size is the length. A FIFO with no writer or a device must neither block
// nor pass.
TEST(UpdaterChecks, ImageCheckedOnTheOpenFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray content("\x00\x01 fls\xff\x00tail", 11);
    Widget w;

    const struct
    {
        const char* szName;
        enImageKind kind;
        bool bOk;
        int iLength; // when ok
    } c_stCases[] = {
        {"content", enImageKind::Content, true, int(content.size())},
        {"empty", enImageKind::Empty, true, 0},
        {"missing", enImageKind::Missing, false, 0},
        {"directory", enImageKind::Directory, false, 0},
        {"FIFO without writer", enImageKind::Fifo, false, 0},
        {"link to /dev/zero", enImageKind::DevZeroLink, false, 0},
        {"sparse, 2^31-1 bytes", enImageKind::SparseMax, true, INT_MAX},
        {"sparse, 2^31 bytes", enImageKind::SparseTooLarge, false, 0},
    };
    int iCase = 0;
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szName);
        const QString strPath = tmp.path() + QString("/image%1.fls").arg(iCase++);
        ASSERT_TRUE(MakeImageFile(stCase.kind, strPath, content));
        UtilFirmwareImage image;
        int iLength = -1;
        EXPECT_EQ(w.CheckFWFile(strPath, image, iLength), stCase.bOk);
        if (!stCase.bOk)
            continue;
        EXPECT_EQ(iLength, stCase.iLength);
        EXPECT_EQ(image.GetLength(), stCase.iLength);
        if (stCase.kind == enImageKind::Content) {
            QByteArray read(content.size(), 'x');
            EXPECT_TRUE(image.ReadAt(0, read.data(), read.size()));
            EXPECT_EQ(read, content);
        }
        if (stCase.kind == enImageKind::SparseMax) {
            // The last byte, straight from the file.
            char cLast = 'x';
            EXPECT_TRUE(image.ReadAt(INT_MAX - 1, &cLast, 1));
            EXPECT_EQ(cLast, '\0');
        }
    }
}

// Whatever happens to the name after the check, the image is read from the
// file that was checked, again from any offset; a checked file that shrinks
// reads short, which is a failed read, never bytes made up.
TEST(UpdaterChecks, ImageReadFromTheFileThatWasChecked)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString strPath = tmp.path() + "/a.fls";
    const QByteArray content = QByteArray("0123456789").repeated(100);
    ASSERT_TRUE(WriteFileBytes(strPath, content));
    UtilFirmwareImage image;
    ASSERT_TRUE(image.Open(strPath));

    // Another file takes the name: the checked one is still read.
    ASSERT_TRUE(WriteFileBytes(strPath + ".new", QByteArray(content.size(), 'N')));
    ASSERT_EQ(rename((strPath + ".new").toLocal8Bit().constData(), strPath.toLocal8Bit().constData()), 0);
    for (int iOffset : {0, 500, 0}) {
        QByteArray read(500, 'x');
        EXPECT_TRUE(image.ReadAt(iOffset, read.data(), read.size())) << iOffset;
        EXPECT_EQ(read, content.mid(iOffset, 500)) << iOffset;
    }

    // The checked file itself shrinks: reads past its new end fail.
    UtilFirmwareImage imageShrinking;
    ASSERT_TRUE(imageShrinking.Open(strPath));
    ASSERT_EQ(truncate(strPath.toLocal8Bit().constData(), 600), 0);
    QByteArray read(500, 'x');
    EXPECT_TRUE(imageShrinking.ReadAt(0, read.data(), read.size()));
    EXPECT_FALSE(imageShrinking.ReadAt(500, read.data(), read.size()));
    EXPECT_EQ(imageShrinking.GetLength(), content.size());
}
