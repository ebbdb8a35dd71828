const KIB = 1024;

// The one byte-size text of the interface: bytes under 1 KiB, then KiB with one
// decimal below 10 KiB and none from there on; there is no larger unit.
export function formatBytes(count: number): string {
  if (!Number.isFinite(count) || count <= 0) return "0 KB";
  if (count < KIB) return `${count} B`;
  if (count < 10 * KIB) return `${(Math.round((count * 10) / KIB) / 10).toFixed(1)} KB`;
  return `${Math.round(count / KIB)} KB`;
}
