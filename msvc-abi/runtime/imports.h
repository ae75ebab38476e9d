// HANDCAST_IMPORT_POINTER("name"): the import pointer __imp_name of a
// function this library defines itself but headers declare as imported from
// a DLL. Defined here rather than made up by the linker, whose made-up ones
// break when unused sections are dropped (/OPT:REF).
#pragma once

#define HANDCAST_IMPORT_POINTER(name)         \
  __asm__(                                    \
      ".section .rdata$handcast_imp,\"dr\"\n" \
      ".globl \"__imp_" name                  \
      "\"\n"                                  \
      ".p2align 3\n"                          \
      "\"__imp_" name                         \
      "\":\n"                                 \
      ".quad \"" name                         \
      "\"\n"                                  \
      ".text\n");
