// The 32 settings of vl4_render, in the order the add-on reads them, with the type the add-on
// accepts for each (int and float keys take a script number, bool keys a script boolean) and
// the value it uses when a key is missing or holds another type.

export const settings = [
    { key: 'trigger', type: 'int', default: 7, meaning: 'value that decides where spans run: 1 red, 2 green, 3 blue, 4 alpha, 5 darkest channel, 6 brightest channel, 8 saturation, 9 hue; anything else luma' },
    { key: 'sortby', type: 'int', default: 8, meaning: 'what a span is sorted by: 1 red, 2 green, 3 blue, 4 alpha, 5 darkest channel, 6 brightest channel, 7 which channels are above half, 9 saturation, 10 hue; anything else luma' },
    { key: 'affect', type: 'int', default: 1, meaning: '2: spans are where the trigger lies outside [threshold, threshold_out); anything else: inside' },
    { key: 'output', type: 'int', default: 1, meaning: 'what a span becomes: 1 sorted pixels, 2 a gradient from its first to its last colour, 3 its first colour, 4 its last colour; anything else leaves it as it is' },
    { key: 'stretch_priority', type: 'int', default: 2, meaning: 'the stretch pass works from 1 the sorted span, 2 the span before sorting' },
    { key: 'pop_where', type: 'int', default: 1, meaning: 'where along a span the pop boost acts: 1 evenly, 2 growing towards the end, 3 growing towards the start' },
    { key: 'rotation', type: 'float', default: 0, meaning: 'angle in degrees of the lines the sort runs along; 0 sorts along rows' },
    { key: 'threshold', type: 'float', default: 0, meaning: 'lower end of the trigger range, included' },
    { key: 'threshold_out', type: 'float', default: 0.5, meaning: 'upper end of the trigger range, excluded' },
    { key: 'feather_start', type: 'float', default: 0, meaning: 'share of each span, from its start, faded back to the original colours' },
    { key: 'feather_end', type: 'float', default: 0, meaning: 'the same from the span\'s end' },
    { key: 'resolution', type: 'float', default: 1, meaning: 'scale of the grid the sort works on; below 1 gives coarser, blockier spans' },
    { key: 'growth', type: 'float', default: 1, meaning: 'factor on the length of every span found' },
    { key: 'offset', type: 'float', default: 0, meaning: 'shift of every span along its line, as a share of its length' },
    { key: 'offset_random', type: 'float', default: 0, meaning: 'random extra shift of every span, seeded by random_seed' },
    { key: 'cycle', type: 'float', default: 0, meaning: 'rotates the pixels within every span by this share of its length' },
    { key: 'pop', type: 'float', default: 0, meaning: 'strength of a saturation, brightness and contrast boost on the spans; 0 is off' },
    { key: 'block_height', type: 'float', default: 0, meaning: 'groups lines into bands (block_height × block_height of the line count) that share the trigger test of their first line; 0 is off' },
    { key: 'block_width', type: 'float', default: 1, meaning: 'caps span length: the longest span is block_width × block_width of the line length' },
    { key: 'stretch_factor', type: 'float', default: 2, meaning: 'how far the stretch pass enlarges a span' },
    { key: 'noise_scale', type: 'float', default: 0.1, meaning: 'size of the noise pattern; larger is coarser' },
    { key: 'noise', type: 'float', default: 0, meaning: 'amount of fractal noise added to the trigger value; 0 is off' },
    { key: 'noise_octaves', type: 'int', default: 4, meaning: 'number of noise layers' },
    { key: 'noise_seed', type: 'int', default: 0, meaning: 'seed of the noise pattern' },
    { key: 'random_seed', type: 'int', default: 0, meaning: 'seed of the random span shift' },
    { key: 'blur', type: 'int', default: 0, meaning: 'radius in pixels of a blur along every span; 0 is off' },
    { key: 'invert', type: 'bool', default: false, meaning: 'sort ascending instead of descending, and run positions and gradients the other way' },
    { key: 'fill', type: 'bool', default: true, meaning: 'a span still open at the end of a line is processed too' },
    { key: 'preserve_alpha', type: 'bool', default: false, meaning: 'alpha stays in place while the colours are sorted' },
    { key: 'mirror', type: 'bool', default: false, meaning: 'mirror every span' },
    { key: 'stretch', type: 'bool', default: false, meaning: 'stretch every span by stretch_factor' },
    { key: 'affect_background', type: 'bool', default: true, meaning: 'with rotation or resolution in use, false writes back only the pixels of processed spans' },
];

export const settings_by_key = new Map(settings.map((s) => [s.key, s]));

export function default_settings() {
    return Object.fromEntries(settings.map((s) => [s.key, s.default]));
}

const INT32_MIN = -2147483648;
const INT32_MAX = 2147483647;

// Checks one value of a settings object as the add-on would see it; returns an error text or
// null. The add-on itself would silently keep the default for a wrongly typed value: the
// command reports it instead.
export function check_setting(key, value) {
    const setting = settings_by_key.get(key);
    if (!setting) return `unknown setting "${key}"`;
    switch (setting.type) {
        case 'bool':
            return typeof value === 'boolean' ? null : `setting "${key}" takes true or false`;
        case 'int':
            if (typeof value !== 'number' || !Number.isInteger(value))
                return `setting "${key}" takes a whole number`;
            if (value < INT32_MIN || value > INT32_MAX)
                return `setting "${key}" must lie between ${INT32_MIN} and ${INT32_MAX}`;
            return null;
        default:
            return typeof value === 'number' && !Number.isNaN(value)
                ? null
                : `setting "${key}" takes a number`;
    }
}

// Parses the text after "key=" on the command line into the setting's type.
export function parse_setting(key, text) {
    const setting = settings_by_key.get(key);
    if (!setting) throw new Error(`unknown setting "${key}"`);
    let value;
    if (setting.type === 'bool') {
        value = text === 'true' ? true : text === 'false' ? false : text;
    } else {
        const trimmed = text.trim();
        value = trimmed === '' ? text : Number(trimmed);
    }
    const error = check_setting(key, value);
    if (error) throw new Error(`${error}, got "${text}"`);
    return value;
}

// Checks every key of a parsed JSON params object.
export function check_settings_object(object, source) {
    if (object === null || typeof object !== 'object' || Array.isArray(object))
        throw new Error(`${source}: the settings must be a JSON object`);
    for (const [key, value] of Object.entries(object)) {
        const error = check_setting(key, value);
        if (error) throw new Error(`${source}: ${error}, got ${JSON.stringify(value)}`);
    }
    return object;
}

// The settings whose value differs from the default, in read order.
export function changed_settings(values) {
    return settings
        .filter((s) => Object.hasOwn(values, s.key) && values[s.key] !== s.default)
        .map((s) => ({ key: s.key, value: values[s.key], default: s.default }));
}
