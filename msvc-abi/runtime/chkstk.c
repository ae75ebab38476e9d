// __chkstk: the compiler calls it before a frame larger than a page with the
// frame's size in rax, so that each page below the stack pointer is touched
// in order and the guard page grows the stack. It keeps every register but
// r10 and r11 and leaves rsp as it was. Linked into each module (kernel32
// exports no such function on Windows).
__asm__(
    ".text\n"
    ".globl __chkstk\n"
    ".p2align 4\n"
    "__chkstk:\n"
    "  movq %rax, %r10\n"
    "  leaq 8(%rsp), %r11\n"  // the caller's rsp
    "  cmpq $0x1000, %r10\n"
    "  jb 2f\n"
    "1:\n"
    "  subq $0x1000, %r11\n"
    "  testq %r11, (%r11)\n"
    "  subq $0x1000, %r10\n"
    "  cmpq $0x1000, %r10\n"
    "  jae 1b\n"
    "2:\n"
    "  subq %r10, %r11\n"
    "  testq %r11, (%r11)\n"
    "  ret\n");
