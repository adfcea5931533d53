# SSE forms (no prefix and F3), with the SSE integer extensions on MMX registers.
        .intel_syntax noprefix
        .text
        addps xmm0, xmm1
        addps xmm0, [eax]
        addss xmm1, xmm2
        addss xmm1, [eax+4]
        subps xmm0, xmm1
        subss xmm0, [eax]
        mulps xmm0, xmm7
        mulss xmm0, xmm1
        divps xmm0, [esp+16]
        divss xmm0, xmm1
        rcpps xmm0, xmm1
        rcpss xmm0, [eax]
        sqrtps xmm0, xmm1
        sqrtss xmm0, xmm1
        rsqrtps xmm0, [eax]
        rsqrtss xmm0, xmm1
        maxps xmm0, xmm1
        maxss xmm0, xmm1
        minps xmm0, xmm1
        minss xmm0, [eax]
        andps xmm0, xmm1
        andnps xmm0, [eax]
        orps xmm0, xmm1
        xorps xmm0, xmm0
        cvtpi2ps xmm0, mm1
        cvtpi2ps xmm0, [eax]
        cvtps2pi mm0, xmm1
        cvtsi2ss xmm0, eax
        cvtsi2ss xmm0, dword ptr [eax]
        cvtss2si eax, xmm1
        cvtss2si eax, [eax]
        cvttps2pi mm0, xmm1
        cvttss2si eax, xmm1
        movaps xmm0, xmm1
        movaps xmm0, [eax]
        movaps [eax], xmm1
        movhlps xmm0, xmm1
        movlhps xmm0, xmm1
        movhps xmm0, [eax]
        movhps [eax], xmm0
        movlps xmm0, [eax]
        movlps [eax], xmm0
        movmskps eax, xmm1
        movss xmm0, xmm1
        movss xmm0, [eax]
        movss [eax], xmm0
        movups xmm0, xmm1
        movups xmm0, [eax]
        movups [eax], xmm1
        maskmovq mm0, mm1
        movntps [eax], xmm0
        movntq [eax], mm0
        shufps xmm0, xmm1, 0x1b
        shufps xmm0, [eax], 3
        unpckhps xmm0, xmm1
        unpcklps xmm0, [eax]
        prefetcht0 [eax]
        prefetcht1 [eax]
        prefetcht2 [eax+8]
        prefetchnta [eax]
        cmpps xmm0, xmm1, 1
        cmpss xmm0, [eax], 2
        cmpltps xmm0, xmm1
        comiss xmm0, xmm1
        comiss xmm0, [eax]
        ucomiss xmm0, xmm1
        ldmxcsr [eax]
        stmxcsr [esp]
        sfence
        lfence
        mfence
        clflush [eax]
        pavgb mm0, mm1
        pavgw mm0, [eax]
        psadbw mm0, mm1
        pextrw eax, mm1, 2
        pinsrw mm0, eax, 1
        pinsrw mm0, [eax], 3
        pmaxsw mm0, mm1
        pmaxub mm0, mm1
        pminsw mm0, mm1
        pminub mm0, [eax]
        pmovmskb eax, mm1
        pmulhuw mm0, mm1
        pshufw mm0, mm1, 0x1b
        pshufw mm0, [eax], 0
