# Integer forms in 32-bit code: every addressing form, immediates of each width, and
# the one-byte and 0F maps' general-purpose instructions.
        .intel_syntax noprefix
        .text
addressing:
        mov eax, [eax]
        mov ecx, [ebx+4]
        mov edx, [ebp-4]
        mov ebx, [esp]
        mov esp, [esp+8]
        mov ebp, [esp+0x1000]
        mov esi, [ebp]
        mov edi, [0x12345678]
        mov eax, [eax+ecx]
        mov eax, [eax+ecx*2+1]
        mov eax, [ebp+esi*4-0x80]
        mov eax, [ecx*8+0x1000]
        mov eax, [esp+ecx*1]
        mov eax, [ebx+0x7fffffff]
        lea eax, [eax+eax*2]
        lea esi, [esi+0]
        lea edi, [edi+eiz*1+0]
        mov al, byte ptr fs:[0x10]
        mov eax, gs:[0x14]
        mov [0x1000], al
        mov [0x1000], eax
        mov eax, [0x1000]
        mov al, [0x1000]
alu:
        add al, 1
        add eax, 0x12345678
        add eax, -1
        add ecx, 0x1000
        add byte ptr [eax], 5
        add dword ptr [eax+4], 0x100
        add dword ptr [eax+4], -3
        or ecx, edx
        or [ebx], cl
        adc edx, [esi+ecx*4]
        sbb esp, 4
        and ax, 0xff0
        and word ptr [ebx], 0x1234
        sub cl, [edi]
        xor eax, eax
        cmp byte ptr [esp+3], 0x7f
        cmp eax, 100000
        test eax, 0x8000
        test al, 1
        test byte ptr [ecx], 4
        test dword ptr [ecx], 0x10000
        test ecx, edx
        inc eax
        dec word ptr [edi]
        inc byte ptr [esi]
        neg ecx
        not dword ptr [eax]
        mul ebx
        imul dword ptr [ebx]
        div cl
        idiv word ptr [eax]
        imul eax, ecx, 10
        imul eax, [ecx], 1000
        imul ax, cx, -2
        imul edx, [esp+4]
        xchg eax, ecx
        xchg [ebx], dl
        xchg ax, dx
        cwde
        cdq
        cbw
        cwd
shifts:
        shl eax, 1
        shr eax, cl
        sar dword ptr [ebx], 5
        rol byte ptr [ebx], 1
        ror cx, 3
        rcl eax, 31
        rcr byte ptr [eax], cl
        shld eax, ecx, 5
        shrd [ebx], edx, cl
        shld ax, dx, 3
bits:
        bt eax, ecx
        bts [ebx], eax
        btr word ptr [eax], 3
        btc eax, 31
        bsf ecx, [eax]
        bsr eax, ecx
        bswap edx
stack:
        push eax
        push 1
        push 0x12345
        push dword ptr [eax]
        pop dword ptr [esp+4]
        pop ebx
        pushad
        popad
        pushfd
        popfd
        push es
        pop ds
        push fs
        pop gs
        enter 16, 0
        enter 8, 1
        leave
moves:
        mov al, 5
        mov ah, [ebx]
        mov eax, 0x12345678
        mov word ptr [eax], 0x1234
        mov dword ptr [eax+ebx*4+8], 0x11223344
        mov ax, ds
        mov es, ax
        mov [ebx], fs
        movzx eax, byte ptr [ebx]
        movzx eax, word ptr [ebx]
        movzx ax, cl
        movsx eax, cl
        movsx eax, word ptr [ebx]
        movsx cx, byte ptr [esi]
        cmove eax, ecx
        cmovnz ecx, [ebx]
        cmovg ax, [esi]
        sete al
        setnbe byte ptr [ecx]
        cmpxchg [ebx], ecx
        cmpxchg cl, dl
        cmpxchg8b [esi]
        xadd [ebx], eax
        xadd cl, dl
        lds eax, [ebx]
        les ecx, [eax]
        lss esp, [eax]
        lfs edx, [ecx]
        lgs edx, [ecx]
        bound eax, [ebx]
        arpl [eax], cx
        lar eax, ecx
        lsl eax, [ebx]
strings:
        movsb
        movsd
        rep movsd
        rep stosb
        repne scasb
        repe cmpsd
        lodsw
        movsw
        cmpsb
        xlat
        insb
        outsd
flow:
        jmp flow
        jmp near ptr strings
        je flow
        jne near ptr strings
        jecxz flow
        loop flow
        loopz flow
        loopnz flow
        call strings
        call eax
        call [ebx+4]
        jmp eax
        jmp [eax*4+0x1000]
        call fword ptr [ebx]
        jmp fword ptr [eax]
        ljmp 0x23, 0x12345678
        lcall 0x23, 0x100
        ret
        ret 8
        retf
        retf 4
        iret
        int3
        int 0x80
        int 0x21
        into
        hlt
misc:
        nop
        pause
        cpuid
        rdtsc
        sahf
        lahf
        cmc
        clc
        stc
        cld
        std
        cli
        sti
        ud2
        daa
        das
        aaa
        aas
        aam
        aad
        aam 16
        in al, 0x60
        in eax, dx
        out 0x80, al
        out dx, ax
        sldt eax
        str [ebx]
        verr ax
        smsw eax
        sgdt [eax]
        sidt [eax]
        invlpg [eax]
        nop dword ptr [eax+eax*1+0]
        nop word ptr [eax+eax*1+0]
        mov eax, cr0
        fwait
