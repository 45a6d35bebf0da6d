#pragma once

#include "PrinterState.h"

#include <cstdint>

// Code tables of the printer's status record: pure functions, no state.

// Printer status value of a status code (0 for codes the printer does not define).
int GetPrinterStatusEnum(uint64_t ulStatusCode);

// Error condition of a 16-bit error code (ERROR_STATUS_NONE when not listed).
enErrorStatus GetErrorStatusEnum(uint64_t ulErrorCode);

// Toner type value of a toner type code.
int GetTonerTypeEnum(uint64_t ulTonerCode);
