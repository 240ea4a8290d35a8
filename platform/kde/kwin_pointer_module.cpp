// The pointer for the event log on KDE as a module of its own: the KWin
// script that reports it talks over the session bus through GIO, which the
// KDE module does not map; kde.so loads this only for a recording with an
// event log.

#include "common/module_abi.h"
#include "platform/kde/kde_input_listening.h"

ORVEX_MODULE_ENTRY orvex::PointerState* orvex_kwin_pointer(long abi,
                                                           orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::kde::KdePointerState();
}
