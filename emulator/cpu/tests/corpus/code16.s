# 16-bit code: default operand and address size 16, with 66 and 67 for 32 bits.
        .intel_syntax noprefix
        .code16
        .text
start16:
        mov ax, [bx+si]
        mov ax, [bx+di+4]
        mov cx, [bp+0x1234]
        mov dx, [si]
        mov bx, [di-2]
        mov ax, [bp]
        mov ax, [0x1234]
        mov ax, [bx]
        mov eax, [ebx+ecx*4+8]
        mov eax, [bx]
        add ax, 0x1234
        add eax, 0x12345678
        add ax, -3
        push 0x1234
        push 1
        pushw [bx]
        pop ax
        mov al, [0x10]
        mov ax, ds:[0x10]
        mov eax, ds:[0x10]
        lea si, [bp+di+1]
        mov word ptr [bx], 0x1234
        mov dword ptr [bx], 0x12345678
        jmp start16
        jmp near ptr start16
        je start16
        jne near ptr start16
        call start16
        call ax
        call word ptr [bx]
        jcxz start16
        loop start16
        ret
        ret 2
        retf
        lcall 0x10, 0x1234
        ljmp 0x10, 0x1234
        int 0x21
        iret
        enter 4, 0
        leave
        rep movsw
        rep movsd
        lodsb
        cmpxchg [bx], ax
        fld dword ptr [bx]
        fnstsw ax
        shl ax, 3
        imul ax, [bx], 5
        movzx ax, byte ptr [bx]
        movzx eax, word ptr [bx]
        cmove ax, bx
        setz al
        lds si, [bx]
        les di, [bp]
