"""A screenshot's pixels, as rows of (r, g, b)."""
import subprocess


def read_pixels(png, crop=None):
    """[[(r, g, b), ...] per row] of a screenshot, optionally cut to
    crop = (x, y, width, height) first. Read as binary PPM, which both
    ImageMagick 6 and 7 write as RGB (7's text output has one value a pixel
    for a grey image)."""
    cmd = ["convert", png]
    if crop:
        cmd += ["-crop", "%dx%d+%d+%d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"]
    data = subprocess.run(cmd + ["-alpha", "off", "-depth", "8", "ppm:-"], capture_output=True, timeout=30,
                          check=True).stdout
    # P6, width, height, maxval, then one whitespace byte before the samples.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError("convert wrote %r for %s, not 8-bit PPM" % (fields, png))
    width, height = int(fields[1]), int(fields[2])
    samples = data[pos + 1:pos + 1 + width * height * 3]
    if len(samples) != width * height * 3:
        raise AssertionError("convert wrote a short image for %s" % png)
    return [[tuple(samples[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
