#pragma once

#include <QString>

// One supported printer model.
struct stModelInfo
{
    QString strModelNo;   // model code in the printer's USB device URI
    QString strModelName; // display name, the "*ModelName" of the model's PPD
    QString strPPDFile;   // file name of the model's PPD
    int iVID;             // USB vendor ID
    int iPID;             // USB product ID
};

// USB IDs that the printers report in their device descriptors.
constexpr int c_iVelqorVendorId = 0x3F1C;
constexpr int c_iProductIdKT210 = 0x0210;
constexpr int c_iProductIdKT430 = 0x0430;
constexpr int c_iProductIdKM450 = 0x0450;

// The supported models. Internal linkage: every unit holds its own copy.
static const stModelInfo c_stModelInfoList[] = {
    {"KT-210", "Velqor KT-210", "Velqor_KT210.ppd", c_iVelqorVendorId, c_iProductIdKT210},
    {"KT-430", "Velqor KT-430", "Velqor_KT430.ppd", c_iVelqorVendorId, c_iProductIdKT430},
    {"KM-450", "Velqor KM-450", "Velqor_KM450.ppd", c_iVelqorVendorId, c_iProductIdKM450},
};

constexpr int c_iModelCount = int(sizeof(c_stModelInfoList) / sizeof(c_stModelInfoList[0]));
