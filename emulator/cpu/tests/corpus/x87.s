# x87 forms: every escape with memory operands of each size and the register forms.
        .intel_syntax noprefix
        .text
        fadd dword ptr [eax]
        fmul dword ptr [ebx+4]
        fcom dword ptr [esp]
        fcomp dword ptr [ebp-8]
        fsub dword ptr [0x1000]
        fsubr dword ptr [eax+ecx*4]
        fdiv dword ptr [eax]
        fdivr dword ptr [eax]
        fadd st, st(3)
        fmul st, st(1)
        fcom st(2)
        fcomp st(7)
        fsub st, st(1)
        fsubr st, st(1)
        fdiv st, st(1)
        fdivr st, st(1)
        fld dword ptr [eax]
        fst dword ptr [eax]
        fstp dword ptr [eax]
        fldenv [eax]
        fldcw [eax]
        fnstenv [eax]
        fnstcw [eax]
        fld st(1)
        fxch st(2)
        fnop
        fchs
        fabs
        ftst
        fxam
        fld1
        fldl2t
        fldl2e
        fldpi
        fldlg2
        fldln2
        fldz
        f2xm1
        fyl2x
        fptan
        fpatan
        fxtract
        fprem1
        fdecstp
        fincstp
        fprem
        fyl2xp1
        fsqrt
        fsincos
        frndint
        fscale
        fsin
        fcos
        fiadd dword ptr [eax]
        fimul dword ptr [eax]
        ficom dword ptr [eax]
        ficomp dword ptr [eax]
        fisub dword ptr [eax]
        fisubr dword ptr [eax]
        fidiv dword ptr [eax]
        fidivr dword ptr [eax]
        fcmovb st, st(1)
        fcmove st, st(2)
        fcmovbe st, st(3)
        fcmovu st, st(4)
        fucompp
        fild dword ptr [eax]
        fisttp dword ptr [eax]
        fist dword ptr [eax]
        fistp dword ptr [eax]
        fld tbyte ptr [eax]
        fstp tbyte ptr [eax]
        fcmovnb st, st(1)
        fcmovne st, st(1)
        fcmovnbe st, st(1)
        fcmovnu st, st(1)
        fnclex
        fninit
        fucomi st, st(1)
        fcomi st, st(2)
        fadd qword ptr [eax]
        fmul qword ptr [eax]
        fcom qword ptr [eax]
        fcomp qword ptr [eax]
        fsub qword ptr [eax]
        fsubr qword ptr [eax]
        fdiv qword ptr [eax]
        fdivr qword ptr [eax]
        fadd st(1), st
        fmul st(2), st
        fsub st(1), st
        fsubr st(1), st
        fdiv st(1), st
        fdivr st(1), st
        fld qword ptr [eax]
        fisttp qword ptr [eax]
        fst qword ptr [eax]
        fstp qword ptr [eax]
        frstor [eax]
        fnsave [eax]
        fnstsw [eax]
        ffree st(1)
        fst st(1)
        fstp st(1)
        fucom st(1)
        fucomp st(1)
        fiadd word ptr [eax]
        fimul word ptr [eax]
        ficom word ptr [eax]
        ficomp word ptr [eax]
        fisub word ptr [eax]
        fisubr word ptr [eax]
        fidiv word ptr [eax]
        fidivr word ptr [eax]
        faddp st(1), st
        fmulp st(1), st
        fcompp
        fsubp st(1), st
        fsubrp st(1), st
        fdivp st(1), st
        fdivrp st(1), st
        fild word ptr [eax]
        fisttp word ptr [eax]
        fist word ptr [eax]
        fistp word ptr [eax]
        fbld tbyte ptr [eax]
        fild qword ptr [eax]
        fbstp tbyte ptr [eax]
        fistp qword ptr [eax]
        ffreep st(1)
        fnstsw ax
        fucomip st, st(1)
        fcomip st, st(1)
        fwait
        fstsw ax
        fxsave [eax]
        fxrstor [eax]
