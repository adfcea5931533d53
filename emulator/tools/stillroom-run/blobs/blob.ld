/* A flat blob: everything in one section from the load address, the zero-filled data
   included, so that objcopy -O binary gives the whole image and blob_end its end (where
   stillroom-run places its sentinel). */
ENTRY(_start)
SECTIONS
{
  . = 0x08048000;
  .text : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    blob_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
