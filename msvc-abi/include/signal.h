// Forwarding shim for <signal.h>: Microsoft's UCRT declares sig_atomic_t
// here, which Wine's CRT header lacks.
#pragma once

#include_next <signal.h>

#ifndef _SIG_ATOMIC_T_DEFINED
#define _SIG_ATOMIC_T_DEFINED
typedef int sig_atomic_t;
#endif
