// Exported functions: thin forwarders to the process-wide tracker object.
#include "plugin/exports/KestorExports.h"
