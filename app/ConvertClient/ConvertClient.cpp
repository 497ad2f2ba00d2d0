/*
 * Pairs a new sink with the client that holds its reference.
 */
#include "CommonEventSink.h"
#include "Convert.h"
#include "DraskellConv.h"

IConvert* CreateConvertClient(IConverterEvents* owner) { return new CDraskellConv(new CCommonEventSink(owner)); }
