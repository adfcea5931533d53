/* The sound devices as a program uses them, with the requests of Linux's soundcard.h:
 * /dev/dsp's parameters, then a second of a 441 Hz tone, 8-bit mono at 11025 Hz, written
 * as fast as the device takes it (waiting in poll when it has no room), also kept in
 * tone.u8 of the working folder for the comparison; /dev/mixer's system record and
 * /dev/sequencer's requests and raw bytes. After closing /dev/dsp the program waits so
 * that what is queued can play out before it ends. */
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#define RATE 11025
#define TONE 441

/* OSS 4's system information request on the mixer (not in Linux's header): a read of a
 * 1248-byte record, 'X' 1. */
#define SYSINFO_REQUEST (0x80000000u | (1248u << 16) | ('X' << 8) | 1)

static void request(int fd, const char *name, unsigned long code, int value)
{
    int argument = value;
    int result = ioctl(fd, code, &argument);
    if (result < 0)
        printf("%s: errno %d\n", name, errno);
    else
        printf("%s: %d\n", name, argument);
}

static int play(int fd, const unsigned char *samples, int count)
{
    int done = 0;
    while (done < count) {
        int n = write(fd, samples + done, count - done);
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) != 1 || !(p.revents & POLLOUT)) {
                printf("poll found no room\n");
                return -1;
            }
            continue;
        }
        if (n <= 0) {
            printf("write: %d errno %d\n", n, errno);
            return -1;
        }
        done += n;
    }
    return 0;
}

int main(void)
{
    static unsigned char tone[RATE];
    for (int i = 0; i < RATE; ++i)
        tone[i] = (unsigned char)lrint(128 + 100 * sin(2 * M_PI * TONE * i / RATE));
    FILE *copy = fopen("tone.u8", "wb");
    if (!copy || fwrite(tone, 1, sizeof tone, copy) != sizeof tone || fclose(copy) != 0) {
        printf("cannot keep the tone: errno %d\n", errno);
        return 1;
    }

    int dsp = open("/dev/dsp", O_WRONLY);
    if (dsp < 0) {
        printf("open /dev/dsp: errno %d\n", errno);
        return 1;
    }
    request(dsp, "formats", SNDCTL_DSP_GETFMTS, 0);
    request(dsp, "caps", SNDCTL_DSP_GETCAPS, 0);
    request(dsp, "stereo 3", SNDCTL_DSP_STEREO, 3);
    request(dsp, "block size", SNDCTL_DSP_GETBLKSIZE, 0);
    request(dsp, "format mu-law", SNDCTL_DSP_SETFMT, AFMT_MU_LAW);
    request(dsp, "format query", SNDCTL_DSP_SETFMT, AFMT_QUERY);
    request(dsp, "channels 6", SNDCTL_DSP_CHANNELS, 6);
    request(dsp, "channels 1", SNDCTL_DSP_CHANNELS, 1);
    request(dsp, "speed", SNDCTL_DSP_SPEED, RATE);
    audio_buf_info space;
    if (ioctl(dsp, SNDCTL_DSP_GETOSPACE, &space) == 0)
        printf("space: %d fragments of %d, %d bytes\n", space.fragments, space.fragsize,
               space.bytes);
    if (fcntl(dsp, F_SETFL, O_NONBLOCK) != 0 || play(dsp, tone, sizeof tone) != 0)
        return 1;
    close(dsp);
    printf("tone written\n");

    int mixer = open("/dev/mixer", O_RDWR);
    unsigned char info[1248];
    memset(info, 0, sizeof info);
    if (mixer < 0 || ioctl(mixer, SYSINFO_REQUEST, info) != 0) {
        printf("mixer: errno %d\n", errno);
        return 1;
    }
    int audios, cards;
    memcpy(&audios, info + 196, 4);
    memcpy(&cards, info + 280, 4);
    printf("mixer: %s %s, %d audio, %d card, %s\n", info, info + 32, audios, cards,
           info + 288);
    request(mixer, "mixer volume", SOUND_MIXER_READ_VOLUME, 0);
    close(mixer);

    int sequencer = open("/dev/sequencer", O_WRONLY);
    if (sequencer < 0) {
        printf("open /dev/sequencer: errno %d\n", errno);
        return 1;
    }
    request(sequencer, "midis", SNDCTL_SEQ_NRMIDIS, 0);
    struct midi_info midi;
    memset(&midi, 0, sizeof midi);
    if (ioctl(sequencer, SNDCTL_MIDI_INFO, &midi) == 0)
        printf("midi: %s\n", midi.name);
    const unsigned char note[] = {SEQ_MIDIPUTC, 0x90, 0, 0, SEQ_MIDIPUTC, 0x3C, 0, 0,
                                  SEQ_MIDIPUTC, 0x7F, 0, 0, 6, 0, 0, 0};
    printf("midi bytes: %d\n", (int)write(sequencer, note, sizeof note));
    close(sequencer);

    /* The tone's last piece plays out after the close. */
    sleep(1);
    return 0;
}
