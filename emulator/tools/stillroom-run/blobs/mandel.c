/* The x87 as compiled C uses it: a Mandelbrot set over a grid in double precision
   (FLD/FST of memory operands, FMUL, FADD, FSUB, compares through FUCOMIP and FNSTSW), with
   a truncating conversion of every point's last value to an integer (the FNSTCW/FLDCW pair
   around FISTP that C's casts make). The precision control is set to 53 bits first (round
   to nearest): the interpreter's unit computes in doubles, and with that control the host,
   qemu-i386 and the unit agree to the bit. EAX = the iterations summed plus the
   conversions summed. */
#define WIDTH 320
#define HEIGHT 200
#define LIMIT 200

unsigned blob_main(void)
{
    const unsigned short control = 0x27F;
    __asm__ volatile("fldcw %0" : : "m"(control));
    unsigned total = 0;
    for (int row = 0; row < HEIGHT; ++row) {
        const double ci = -1.2 + 2.4 * row / HEIGHT;
        for (int column = 0; column < WIDTH; ++column) {
            const double cr = -2.1 + 3.0 * column / WIDTH;
            double zr = 0.0, zi = 0.0;
            int n = 0;
            while (n < LIMIT) {
                const double zr2 = zr * zr, zi2 = zi * zi;
                if (zr2 + zi2 > 4.0)
                    break;
                zi = 2.0 * zr * zi + ci;
                zr = zr2 - zi2 + cr;
                ++n;
            }
            total += (unsigned)n + (unsigned)(int)(zr * 1000.0);
        }
    }
    return total;
}
