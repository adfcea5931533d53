# SSE2 forms: the 66-, F2- and F3-prefixed maps.
        .intel_syntax noprefix
        .text
        addpd xmm0, xmm1
        addpd xmm0, [eax]
        addsd xmm0, xmm1
        addsd xmm0, [eax]
        subpd xmm0, xmm1
        subsd xmm0, [eax]
        mulpd xmm0, xmm1
        mulsd xmm0, xmm1
        divpd xmm0, xmm1
        divsd xmm0, [ebx+ecx*8]
        maxpd xmm0, xmm1
        maxsd xmm0, xmm1
        minpd xmm0, xmm1
        minsd xmm0, xmm1
        sqrtpd xmm0, xmm1
        sqrtsd xmm0, [eax]
        andpd xmm0, xmm1
        andnpd xmm0, xmm1
        orpd xmm0, xmm1
        xorpd xmm0, xmm0
        cmppd xmm0, xmm1, 0
        cmpsd xmm0, [eax], 5
        comisd xmm0, xmm1
        ucomisd xmm0, [eax]
        cvtdq2pd xmm0, xmm1
        cvtdq2ps xmm0, xmm1
        cvtpd2pi mm0, xmm1
        cvtpd2dq xmm0, xmm1
        cvtpd2ps xmm0, [eax]
        cvtpi2pd xmm0, mm1
        cvtps2dq xmm0, xmm1
        cvtps2pd xmm0, xmm1
        cvtsd2si eax, xmm1
        cvtsd2si eax, [eax]
        cvtsd2ss xmm0, xmm1
        cvtsi2sd xmm0, eax
        cvtsi2sd xmm0, dword ptr [eax]
        cvtss2sd xmm0, xmm1
        cvttpd2pi mm0, xmm1
        cvttpd2dq xmm0, xmm1
        cvttps2dq xmm0, xmm1
        cvttsd2si eax, xmm1
        cvttsd2si eax, [esp+4]
        movq xmm0, xmm1
        movq [eax], xmm0
        movq xmm0, [eax]
        movsd xmm0, xmm1
        movsd xmm0, [eax]
        movsd [eax], xmm0
        movapd xmm0, xmm1
        movapd xmm0, [eax]
        movapd [eax], xmm0
        movupd xmm0, xmm1
        movupd xmm0, [eax]
        movupd [eax], xmm0
        movhpd xmm0, [eax]
        movhpd [eax], xmm0
        movlpd xmm0, [eax]
        movlpd [eax], xmm0
        movmskpd eax, xmm1
        movd xmm0, eax
        movd xmm0, [eax]
        movd eax, xmm0
        movd [eax], xmm0
        movdqa xmm0, xmm1
        movdqa xmm0, [eax]
        movdqa [eax], xmm0
        movdqu xmm0, xmm1
        movdqu xmm0, [eax]
        movdqu [eax], xmm0
        movdq2q mm0, xmm1
        movq2dq xmm0, mm1
        movntpd [eax], xmm0
        movntdq [eax], xmm0
        movnti [eax], ecx
        maskmovdqu xmm0, xmm1
        pshufd xmm0, xmm1, 0x1b
        pshufd xmm0, [eax], 0
        pshufhw xmm0, xmm1, 1
        pshuflw xmm0, [eax], 2
        unpckhpd xmm0, xmm1
        unpcklpd xmm0, [eax]
        punpckhbw xmm0, xmm1
        punpckhwd xmm0, xmm1
        punpckhdq xmm0, xmm1
        punpckhqdq xmm0, xmm1
        punpcklbw xmm0, [eax]
        punpcklwd xmm0, xmm1
        punpckldq xmm0, xmm1
        punpcklqdq xmm0, xmm1
        packssdw xmm0, xmm1
        packsswb xmm0, xmm1
        packuswb xmm0, xmm1
        shufpd xmm0, xmm1, 1
        paddb xmm0, xmm1
        paddw xmm0, [eax]
        paddd xmm0, xmm1
        paddq xmm0, xmm1
        paddsb xmm0, xmm1
        paddsw xmm0, xmm1
        paddusb xmm0, xmm1
        paddusw xmm0, xmm1
        psubb xmm0, xmm1
        psubw xmm0, xmm1
        psubd xmm0, xmm1
        psubq xmm0, xmm1
        psubsb xmm0, xmm1
        psubsw xmm0, xmm1
        psubusb xmm0, xmm1
        psubusw xmm0, xmm1
        pmaddwd xmm0, xmm1
        pmulhw xmm0, xmm1
        pmullw xmm0, xmm1
        pmuludq xmm0, xmm1
        pand xmm0, xmm1
        pandn xmm0, xmm1
        por xmm0, [eax]
        pxor xmm0, xmm0
        pslldq xmm0, 4
        psllq xmm0, 3
        psllq xmm0, xmm1
        pslld xmm0, 3
        pslld xmm0, [eax]
        psllw xmm0, 3
        psllw xmm0, xmm1
        psrad xmm0, 3
        psrad xmm0, xmm1
        psraw xmm0, 3
        psraw xmm0, xmm1
        psrldq xmm0, 8
        psrlq xmm0, 3
        psrlq xmm0, xmm1
        psrld xmm0, 3
        psrld xmm0, xmm1
        psrlw xmm0, 3
        psrlw xmm0, xmm1
        pcmpgtb xmm0, xmm1
        pcmpgtw xmm0, xmm1
        pcmpgtd xmm0, xmm1
        pcmpeqb xmm0, xmm1
        pcmpeqw xmm0, xmm1
        pcmpeqd xmm0, [eax]
        pavgb xmm0, xmm1
        pavgw xmm0, xmm1
        psadbw xmm0, xmm1
        pextrw eax, xmm1, 7
        pinsrw xmm0, eax, 1
        pinsrw xmm0, [eax], 2
        pmaxsw xmm0, xmm1
        pmaxub xmm0, xmm1
        pminsw xmm0, xmm1
        pminub xmm0, xmm1
        pmovmskb eax, xmm1
        pmulhuw xmm0, xmm1
        pause
