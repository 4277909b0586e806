/*
 * __chkstk for the ARM64 image, which links no runtime to take it from.
 *
 * The compiler calls it before a function moves sp down by more than a
 * page: x15 holds the size of the new frame in 16-byte units. Windows
 * grows a thread's stack one guard page at a time, so each page below sp
 * is touched in turn, from the nearest down, before the caller's frame
 * spans them, down to the frame's lowest byte. Only x16, x17 and the
 * condition flags change; sp itself is moved by the caller.
 */
    .text
    .p2align 2
    .globl __chkstk
    .def __chkstk
    .scl 2
    .type 32
    .endef
__chkstk:
    lsl     x16, x15, #4        /* the bytes still to touch */
    mov     x17, sp
1:
    cmp     x16, #4096
    b.lo    2f
    sub     x17, x17, #4096     /* one whole page further down */
    sub     x16, x16, #4096
    ldr     xzr, [x17]
    b       1b
2:
    sub     x17, x17, x16       /* and the frame's lowest byte */
    ldr     xzr, [x17]
    ret
