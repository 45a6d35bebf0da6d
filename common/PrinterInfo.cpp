/*
 * Clears all five fields, so a reused record carries nothing over.
 */
#include "PrinterInfo.h"

void InitStPrinterInfo(stPrinterInfo& stInfo)
{
    stInfo.strName.clear();
    stInfo.strModel.clear();
    stInfo.iConnectType = 0;
    stInfo.strPort.clear();
    stInfo.strURI.clear();
}
