/* A flat blob: everything in one section from the load address, the zero-filled data
   included, so that objcopy -O binary gives the whole image and blob_end its end (where
   stillroom-run places its sentinel). The data starts on a page of its own and the
   sentinel on the page after it, as a program's data segment lies apart from its code:
   a write to a page that holds decoded code is checked against that code, which a write
   to a data page is spared. */
ENTRY(_start)
SECTIONS
{
  . = 0x08048000;
  .text : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(0x1000);
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(0x1000);
    blob_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
