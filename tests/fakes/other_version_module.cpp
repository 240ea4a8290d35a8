// A desktop module as another version of orvex would build it: the same
// entry point and ABI check, compiled with another ABI number. The programs
// must refuse it.

#include "platform/desktop_module.h"

ORVEX_MODULE_ENTRY orvex::DesktopServices* orvex_desktop_services(long abi,
                                                                  const orvex::DesktopRequest&,
                                                                  orvex::ModuleFailure& failure) {
  if (!orvex::moduleAbiMatches(abi, failure)) return nullptr;
  return new orvex::DesktopServices();
}
