/* Floating point through the C library's maths: built once for the x87 unit and once
 * for SSE2, so both instruction sets appear in the programs' code. */
#include <math.h>
#include <stdio.h>

int main(void)
{
    double acc = 0;
    long double ext = 1;
    float f = 0.5f;
    for (int i = 1; i <= 100; i++) {
        double x = i * 0.37;
        acc += sin(x) * cos(x / 3) + sqrt(x) - log(x + 1) + pow(x, 0.25) + atan2(x, 7.0);
        ext = ext * 1.0001L + (long double)x / 1024;
        f = f * 0.999f + (float)floor(x) / 100.0f;
        acc += fmod(x, 3.5) + (double)lrint(x * 1.5) + exp(-x / 50);
    }
    printf("%.9g %.9Lg %.6g\n", acc, ext, (double)f);
    return 0;
}
