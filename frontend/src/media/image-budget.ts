// The byte budget of a prepared still image: the Images tab's select, read when an image is
// prepared; it belongs to the session, not to the project.

const DEFAULT_IMAGE_BUDGET = 60_000;

export function imageBudget(): number {
  const select = document.getElementById("image-budget");
  return (select instanceof HTMLSelectElement && Number(select.value)) || DEFAULT_IMAGE_BUDGET;
}
