// The update's checks that need no printer: model lookup and image read.
#include "ModelInfo.h"
#include "TestSupport.h"
#include "widget.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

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

TEST(UpdaterChecks, ImageReadWholeIntoOwnBuffer)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QByteArray image("\x00\x01 fls\xff\x00tail", 11);
    ASSERT_TRUE(WriteFileBytes(tmp.path() + "/a.fls", image));
    ASSERT_TRUE(WriteFileBytes(tmp.path() + "/empty.fls", QByteArray()));
    Widget w;

    const struct
    {
        const char* szFile;
        bool bOk;
        QByteArray content;
    } c_stCases[] = {
        {"a.fls", true, image},
        {"empty.fls", true, QByteArray()},
        {"missing.fls", false, QByteArray()},
    };
    for (const auto& stCase : c_stCases) {
        SCOPED_TRACE(stCase.szFile);
        char* pImage = nullptr;
        int iLength = -1;
        EXPECT_EQ(w.CheckFWFile(tmp.path() + "/" + stCase.szFile, &pImage, iLength), stCase.bOk);
        if (stCase.bOk) {
            ASSERT_NE(pImage, nullptr);
            EXPECT_EQ(QByteArray(pImage, iLength), stCase.content);
        } else {
            EXPECT_EQ(pImage, nullptr);
        }
        free(pImage);
    }
}
