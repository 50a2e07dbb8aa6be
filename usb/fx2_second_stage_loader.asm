; Second-stage loader of the FX2 firmware download. The controller's own
; loader answers vendor request 0xA0 only for its internal RAM; this small
; program runs from internal RAM and writes the data stage of every vendor
; request 0xA3 (host to device) to the address in wValue, so the host can
; load firmware that reaches beyond internal RAM. It polls the USB
; registers instead of using interrupts: nothing else runs meanwhile.

        .equ    USBIRQ,   0xE65D  ; bit 0 SUDAV: a setup packet arrived (write 1 to clear)
        .equ    EP0BCH,   0xE68A
        .equ    EP0BCL,   0xE68B  ; writing it arms EP0 for one OUT packet
        .equ    EP0CS,    0xE6A0  ; bit 0 STALL, bit 1 BUSY, bit 7 HSNAK
        .equ    SETUPDAT, 0xE6B8  ; the eight setup bytes
        .equ    EP0BUF,   0xE740  ; 64 bytes

        .org    0x0000
setup:  mov     dptr, #USBIRQ
        movx    a, @dptr
        jnb     acc.0, setup
        mov     a, #0x01
        movx    @dptr, a
        mov     dptr, #SETUPDAT
        movx    a, @dptr          ; bmRequestType: vendor, host to device
        cjne    a, #0x40, stall
        inc     dptr
        movx    a, @dptr          ; bRequest
        cjne    a, #0xA3, stall
        inc     dptr
        movx    a, @dptr          ; wValue: r4:r5 is the next address to write
        mov     r5, a
        inc     dptr
        movx    a, @dptr
        mov     r4, a
        inc     dptr
        inc     dptr
        inc     dptr
        movx    a, @dptr          ; wLength: r6:r7 bytes still to come
        mov     r7, a
        inc     dptr
        movx    a, @dptr
        mov     r6, a

packet: mov     a, r6
        orl     a, r7
        jz      done
        clr     a
        mov     dptr, #EP0BCH
        movx    @dptr, a
        inc     dptr
        movx    @dptr, a
        mov     dptr, #EP0CS
busy:   movx    a, @dptr
        jb      acc.1, busy
        mov     dptr, #EP0BCL
        movx    a, @dptr
        jz      done              ; a short stage ends early
        mov     r3, a             ; bytes in this packet
        clr     c
        mov     a, r7
        subb    a, r3
        mov     r7, a
        mov     a, r6
        subb    a, #0
        mov     r6, a
        mov     r2, #EP0BUF & 0xFF

copy:   mov     dpl, r2
        mov     dph, #EP0BUF >> 8
        movx    a, @dptr
        mov     dpl, r5
        mov     dph, r4
        movx    @dptr, a
        inc     dptr
        mov     r5, dpl
        mov     r4, dph
        inc     r2
        djnz    r3, copy
        sjmp    packet

done:   mov     a, #0x80          ; ends the status stage
        sjmp    answer
stall:  mov     a, #0x01
answer: mov     dptr, #EP0CS
        movx    @dptr, a
        sjmp    setup
