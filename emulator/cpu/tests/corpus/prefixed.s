# Prefixes in 32-bit code: operand and address size, segments, LOCK, REP, and runs of
# several prefixes.
        .intel_syntax noprefix
        .text
        mov ax, [ebx]
        add ax, 0x1234
        add ax, -2
        push ax
        push word ptr 0x1234
        pop word ptr [eax]
        push cs
        mov ax, [bx+si]
        mov eax, [bx+di+4]
        mov eax, [bp+0x1234]
        mov eax, [si]
        mov eax, [bp]
        mov ax, [0x1234]
        addr16 mov eax, [0x1234]
        addr16 mov al, byte ptr [0x12]
        lea ax, [bx+si+2]
        data16 jmp addr
        data16 call addr
addr:
        addr16 jecxz addr
        addr16 loop addr
        lock add [ebx], eax
        lock add dword ptr [ebx], 5
        lock sub byte ptr [eax], 1
        lock inc dword ptr [eax]
        lock dec word ptr [eax]
        lock xadd [ecx], eax
        lock cmpxchg [ecx], edx
        lock cmpxchg8b [edi]
        lock bts dword ptr [eax], 3
        lock btr [eax], ecx
        lock not dword ptr [ebx]
        lock neg byte ptr [ebx]
        lock or word ptr [ebx], 0x100
        lock xchg [eax], ecx
        rep movsb
        rep movsw
        repne cmpsw
        rep lodsd
        rep stosw
        es movsb
        cs mov eax, [ebx]
        ds mov eax, [ebp]
        ss mov eax, [ebx]
        fs lodsb
        gs xlat
        fs mov word ptr [bx+si], 0x1234
        cs nop word ptr [eax+eax*1+0]
        .byte 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
        .byte 0x2e, 0x74, 0x00
        .byte 0x3e, 0x75, 0x00
        .byte 0xf3, 0xc3
        .byte 0x3e, 0xff, 0xe0
        .byte 0xf3, 0x0f, 0xbc, 0xc1
        .byte 0xf3, 0x0f, 0xbd, 0xc1
        .byte 0xf3, 0x0f, 0x1e, 0xfb
        .byte 0xf3, 0x0f, 0x1e, 0xc8
        .byte 0x66, 0x0f, 0xb7, 0xc1
        .byte 0x66, 0x0f, 0xbf, 0x03
        .byte 0x66, 0xf3, 0xa5
        .byte 0x67, 0x66, 0x8b, 0x00
        .byte 0x26, 0x66, 0x67, 0xa1, 0x34, 0x12
        .byte 0xf0, 0x66, 0x0f, 0xc1, 0x03
