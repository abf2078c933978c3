/* Runs an exported header named `model` over every row of a CSV table and prints what
 * `spiralnet predict --probabilities` prints for a classifier (a header row, then each row's
 * label and its probabilities) or `spiralnet predict` for a regressor (a header row, then each
 * row's predictions), each float in the fewest digits that read back to it (the shorter of the
 * fixed and the exponent form, fixed on a tie). The features are found by their names in the
 * table's header row; the fields hold no quotes. Exits 3 when the header reports a row's
 * outputs as not numbers. Built by the tests with the model's header on the include path. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "model.h"

/* A CSV field, quoted when it holds a comma, a quote or a line break, or starts or ends with a space. */
static void put_field(const char *text) {
    const size_t length = strlen(text);
    const int plain = strpbrk(text, ",\"\r\n") == NULL && (length == 0 || (text[0] != ' ' && text[length - 1] != ' '));
    const char *c;
    if (plain) {
        fputs(text, stdout);
        return;
    }
    putchar('"');
    for (c = text; *c != '\0'; ++c) {
        if (*c == '"') putchar('"');
        putchar(*c);
    }
    putchar('"');
}

/* The digits and decimal exponent of the shortest decimal that reads back as value. */
static void shortest_digits(float value, char *digits, int *exponent) {
    char text[32];
    int precision;
    for (precision = 1; precision <= 9; ++precision) {
        snprintf(text, sizeof text, "%.*e", precision - 1, (double)value);
        if (strtof(text, NULL) == value) break;
    }
    {
        const char *e = strchr(text, 'e');
        const char *p;
        int n = 0;
        for (p = text; p < e; ++p) {
            if (*p >= '0' && *p <= '9') digits[n++] = *p;
        }
        while (n > 1 && digits[n - 1] == '0') --n;
        digits[n] = '\0';
        *exponent = atoi(e + 1);
    }
}

static void put_float(float value) {
    char digits[16], fixed[64], scientific[64];
    int exponent, n, i, at = 0;
    if (value == 0.0f) {
        fputs(value < 0.0f || 1.0f / value < 0.0f ? "-0" : "0", stdout);
        return;
    }
    if (value < 0.0f) {
        putchar('-');
        value = -value;
    }
    shortest_digits(value, digits, &exponent);
    n = (int)strlen(digits);
    if (n > 1) {
        snprintf(scientific, sizeof scientific, "%c.%se%c%02d", digits[0], digits + 1, exponent < 0 ? '-' : '+',
                 exponent < 0 ? -exponent : exponent);
    } else {
        snprintf(scientific, sizeof scientific, "%ce%c%02d", digits[0], exponent < 0 ? '-' : '+',
                 exponent < 0 ? -exponent : exponent);
    }
    if (exponent < 0) {
        fixed[at++] = '0';
        fixed[at++] = '.';
        for (i = 0; i < -exponent - 1; ++i) fixed[at++] = '0';
        for (i = 0; i < n; ++i) fixed[at++] = digits[i];
    } else {
        for (i = 0; i < n || i <= exponent; ++i) {
            if (i == exponent + 1) fixed[at++] = '.';
            fixed[at++] = i < n ? digits[i] : '0';
        }
    }
    fixed[at] = '\0';
    fputs(strlen(fixed) <= strlen(scientific) ? fixed : scientific, stdout);
}

/* The column of each feature in the header row, -1 for one the header lacks. */
static void find_features(char *header, int *columns) {
    int c, column = 0;
    char *name;
    for (c = 0; c < model_N_FEATURES; ++c) columns[c] = -1;
    header[strcspn(header, "\r\n")] = '\0';
    for (name = strtok(header, ","); name != NULL; name = strtok(NULL, ","), ++column) {
        for (c = 0; c < model_N_FEATURES; ++c) {
            if (strcmp(name, model_feature_names[c]) == 0) columns[c] = column;
        }
    }
}

int main(int argc, char **argv) {
    char line[65536];
    FILE *table;
    int c, columns[model_N_FEATURES];
    if (argc != 2 || (table = fopen(argv[1], "r")) == NULL) return 2;
    if (fgets(line, sizeof line, table) == NULL) return 2;  /* the header row */
    find_features(line, columns);
    for (c = 0; c < model_N_FEATURES; ++c) {
        if (columns[c] < 0) return 2;
    }
#ifdef model_N_TARGETS
    for (c = 0; c < model_N_TARGETS; ++c) {
        if (c > 0) putchar(',');
        put_field(model_target_names[c]);
    }
#else
    put_field(model_label_name);
    for (c = 0; c < model_N_CLASSES; ++c) {
        char name[512];
        snprintf(name, sizeof name, "p(%s)", model_class_labels[c]);
        putchar(',');
        put_field(name);
    }
#endif
    putchar('\n');
    while (fgets(line, sizeof line, table) != NULL) {
        float fields[256], features[model_N_FEATURES];
        char *field = line;
        int n = 0, predicted;
        for (; n < 256 && *field != '\0' && *field != '\n'; ++n) { /* a field that is no number reads as 0 */
            fields[n] = (float)strtod(field, &field); /* to the nearest double, then float, as the tool reads */
            field += strcspn(field, ",\n");
            if (*field == ',') ++field;
        }
        for (c = 0; c < model_N_FEATURES; ++c) {
            if (columns[c] >= n) return 2;
            features[c] = fields[columns[c]];
        }
#ifdef model_N_TARGETS
        {
            float outputs[model_N_TARGETS];
            predicted = model_predict(features, outputs);
            if (predicted < 0) return 3;
            for (c = 0; c < model_N_TARGETS; ++c) {
                if (c > 0) putchar(',');
                put_float(outputs[c]);
            }
        }
#else
        {
            float probabilities[model_N_CLASSES];
            predicted = model_predict(features, probabilities);
            if (predicted < 0) return 3;
            put_field(model_class_labels[predicted]);
            for (c = 0; c < model_N_CLASSES; ++c) {
                putchar(',');
                put_float(probabilities[c]);
            }
        }
#endif
        putchar('\n');
    }
    fclose(table);
    return ferror(stdout) ? 1 : 0;
}
