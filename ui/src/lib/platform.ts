// What the operating system calls its file manager and its bin.

export function isWindows(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return /Windows/i.test(userAgent);
}

export function fileManagerName(userAgent?: string): string {
  return isWindows(userAgent) ? 'File Explorer' : 'file manager';
}

export function binName(userAgent?: string): string {
  return isWindows(userAgent) ? 'Recycle Bin' : 'Trash';
}
