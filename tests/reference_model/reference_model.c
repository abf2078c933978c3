/*
 * reference_model.c - an independent model of the spiralnet training run, in plain C.
 *
 * A test oracle: written separately from the C++ library, from the description of the run
 * alone, it recomputes the twelve lines that the training program writes, so that the tests
 * can compare the program with something that shares none of its code. The only deliberate
 * difference from the program is the seed: the program seeds its MT19937 generator from the
 * random device, this model with the value given on the command line (the standard
 * single-value seeding).
 *
 * Every single-precision operation is carried out in float, one operation at a time and in
 * the run's fixed order; the steps that the run does in double precision (the spiral's cos
 * and sin, Adam's bias corrections) are done in double. Contraction into fused multiply-adds
 * must be off, hence the compiler flags below.
 *
 * Build:
 *   gcc -std=c11 -O2 -ffp-contract=off -fno-fast-math -Wall -Wextra \
 *       reference_model.c -o reference_model -lm
 * Run:
 *   ./reference_model SEED          the twelve report lines (SEED: unsigned 32-bit decimal)
 *   ./reference_model SEED --bits   instead: one line per epoch with the bits of accuracy,
 *                                   loss and learning rate, the validation bits, and the bits
 *                                   of every trained parameter
 *
 * Where the run's arithmetic was mended, the model follows the mended form:
 *   1. the softmax row maximum starts its running value at the row's first element, not at 0;
 *   2. the row arg-max starts at column 0 with its value; only strictly greater values win;
 *   3. the reported loss is the data loss alone (no regularisation term).
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>

/* ---- run constants ------------------------------------------ */
enum { CLASSES = 3, POINTS = 100, N = POINTS * CLASSES, IN = 2, HID = 64 };
static const unsigned long EPOCHS = 1000;

/* ---- MT19937, 32-bit ---------------------------------------- */
static uint32_t mt[624];
static int mti;

static void mt_seed(uint32_t s)
{
    mt[0] = s;
    for (int i = 1; i < 624; i++)
        mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + (uint32_t)i;
    mti = 624;
}

static uint32_t mt_next(void)
{
    if (mti >= 624) {
        for (int i = 0; i < 624; i++) {
            uint32_t y = (mt[i] & 0x80000000u) | (mt[(i + 1) % 624] & 0x7fffffffu);
            mt[i] = mt[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
        }
        mti = 0;
    }
    uint32_t y = mt[mti++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

/* uniform_real_distribution<float>(a, b) over a 32-bit engine:
 * generate_canonical<float, 24> takes one output, then ret * (b - a) + a. */
static float random_float(float a, float b)
{
    float sum = 0.0f + (float)mt_next() * 1.0f;
    float ret = sum / 4294967296.0f;
    if (ret >= 1.0f)
        ret = nextafterf(1.0f, 0.0f);
    return ret * (b - a) + a;
}

/* ---- spiral data set ---------------------------------------- */
static void create_spiral_data(float X[N][IN], long y[N])
{
    const float lo = -0.15f, hi = 0.15f; /* single-precision noise bounds */
    for (unsigned long c = 0; c < CLASSES; c++) {
        for (unsigned long j = 0; j < POINTS; j++) {
            float r = (float)j / (float)POINTS;
            float t = (float)(4.0 + (double)r + 4.0 * (double)(float)c);
            unsigned long row = c * POINTS + j;
            double px = (double)r * cos(2.5 * (double)t);
            float u0 = random_float(lo, hi);
            X[row][0] = (float)(px + (double)u0);
            double py = (double)r * sin(2.5 * (double)t);
            float u1 = random_float(lo, hi);
            X[row][1] = (float)(py + (double)u1);
            y[row] = (long)c;
        }
    }
}

/* ---- dense layer with its Adam state (Parts 3.1, 3.4) ------------------- */
typedef struct {
    int nin, nout;
    float *w, *b;        /* weights nin x nout (row-major), biases nout */
    float *dw, *db;      /* gradients */
    float *wm, *wc;      /* Adam first / second moments of the weights */
    float *bm, *bc;      /* Adam first / second moments of the biases */
    const float *in;     /* input of the last forward pass (samples x nin) */
    float *out;          /* output of the last forward pass (samples x nout) */
    float *din;          /* input gradient of the last backward pass */
} Dense;

static float *zalloc(size_t n)
{
    float *p = calloc(n ? n : 1, sizeof(float));
    if (!p) { perror("calloc"); exit(2); }
    return p;
}

static void dense_init(Dense *L, int nin, int nout, int samples)
{
    L->nin = nin; L->nout = nout;
    L->w = zalloc((size_t)nin * nout);
    for (int i = 0; i < nin; i++)           /* row-major, one draw each */
        for (int j = 0; j < nout; j++)
            L->w[i * nout + j] = random_float(-1.0f, 1.0f);
    L->b  = zalloc((size_t)nout);
    L->dw = zalloc((size_t)nin * nout); L->db = zalloc((size_t)nout);
    L->wm = zalloc((size_t)nin * nout); L->wc = zalloc((size_t)nin * nout);
    L->bm = zalloc((size_t)nout);       L->bc = zalloc((size_t)nout);
    L->out = zalloc((size_t)samples * nout);
    L->din = zalloc((size_t)samples * nin);
    L->in = NULL;
}

static void dense_free(Dense *L)
{
    free(L->w); free(L->b); free(L->dw); free(L->db); free(L->wm);
    free(L->wc); free(L->bm); free(L->bc); free(L->out); free(L->din);
}

/* output(s,j) = (0 + in(s,0)w(0,j) + in(s,1)w(1,j) + ...) + b[j] */
static void dense_forward(Dense *L, const float *in, int samples)
{
    L->in = in;
    for (int s = 0; s < samples; s++)
        for (int j = 0; j < L->nout; j++) {
            float acc = 0.0f;
            for (int k = 0; k < L->nin; k++) {
                float prod = L->w[k * L->nout + j] * in[s * L->nin + k];
                acc = acc + prod;
            }
            L->out[s * L->nout + j] = acc + L->b[j];
        }
}

static void dense_backward(Dense *L, const float *dv, int samples, int want_dinputs)
{
    const int I = L->nin, J = L->nout;
    /* dweights = transpose(inputs) x dvalues, k = sample ascending */
    for (int i = 0; i < I; i++)
        for (int j = 0; j < J; j++) {
            float acc = 0.0f;
            for (int s = 0; s < samples; s++) {
                float prod = dv[s * J + j] * L->in[s * I + i];
                acc = acc + prod;
            }
            L->dw[i * J + j] = acc;
        }
    /* dbiases = matsum(dvalues, "row"): column sums, rows ascending */
    for (int j = 0; j < J; j++) {
        float acc = 0.0f;
        for (int s = 0; s < samples; s++)
            acc = acc + dv[s * J + j];
        L->db[j] = acc;
    }
    /* dinputs = dvalues x transpose(weights), k = neuron ascending.
     * The first layer's dinputs is never read, so it may be skipped. */
    if (want_dinputs)
        for (int s = 0; s < samples; s++)
            for (int i = 0; i < I; i++) {
                float acc = 0.0f;
                for (int j = 0; j < J; j++) {
                    float prod = L->w[i * J + j] * dv[s * J + j];
                    acc = acc + prod;
                }
                L->din[s * I + i] = acc;
            }
}

/* ---- ReLU --------------------------------------------------- */
static void relu_forward(const float *in, float *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = (0.0f > in[i]) ? 0.0f : in[i];
}

static void relu_backward(const float *in, const float *dv, float *din, int n)
{
    for (int i = 0; i < n; i++)
        din[i] = (in[i] <= 0.0f) ? 0.0f : dv[i];
}

/* ---- softmax + categorical cross-entropy (Parts 3.2, 3.3) -------------- */
/* Writes the probabilities into prob and returns the mean data loss. */
static float softmax_ce_forward(const float *scores, const long *y, float *prob, int samples)
{
    const float clip_lo = 1e-7f, clip_hi = (float)(1.0 - 1e-7); /* 0.99999988 */
    float sum_loss = 0.0f;
    for (int s = 0; s < samples; s++) {
        const float *x = scores + s * CLASSES;
        float *p = prob + s * CLASSES;
        float m = x[0];                       /* starts at the first element */
        for (int c = 0; c < CLASSES; c++)
            m = (m > x[c]) ? m : x[c];        /* numerics::max(x, v) */
        float e[CLASSES], rowsum = 0.0f;
        for (int c = 0; c < CLASSES; c++) {
            e[c] = expf(x[c] - m);
            rowsum = rowsum + e[c];
        }
        for (int c = 0; c < CLASSES; c++)
            p[c] = e[c] / rowsum;
        float conf = p[y[s]];                 /* matclip: upper bound first */
        if (conf > clip_hi) conf = clip_hi;
        else if (clip_lo > conf) conf = clip_lo;
        float sample_loss = -logf(conf);
        sum_loss = sum_loss + sample_loss;    /* vecmean, index order */
    }
    return sum_loss / (float)samples;
}

/* dinputs = (prob - onehot(y)) / samples */
static void softmax_ce_backward(const float *prob, const long *y, float *din, int samples)
{
    memcpy(din, prob, sizeof(float) * (size_t)samples * CLASSES);
    for (int s = 0; s < samples; s++)
        din[s * CLASSES + y[s]] = din[s * CLASSES + y[s]] - 1.0f;
    for (int i = 0; i < samples * CLASSES; i++)
        din[i] = din[i] / (float)samples;
}

/* Accuracy: row arg-max (starts at column 0 with its value, strictly
 * greater wins), compared with the class indices, count / samples. */
static float accuracy(const float *prob, const long *y, int samples)
{
    long count = 0;
    for (int s = 0; s < samples; s++) {
        const float *p = prob + s * CLASSES;
        float best = p[0];
        long arg = 0;
        for (int c = 1; c < CLASSES; c++)
            if (p[c] > best) { best = p[c]; arg = c; }
        if (arg == y[s]) count++;
    }
    return (float)count / (float)samples;
}

/* ---- Adam --------------------------------------------------- */
typedef struct {
    float learning_rate, current_learning_rate, decay, epsilon, beta_1, beta_2;
    unsigned long iterations;
} Adam;

static void adam_pre_update(Adam *o)
{
    if (o->decay != 0.0f) {
        float a = o->decay * (float)o->iterations;
        float b = a + 1.0f;
        float c = 1.0f / b;
        o->current_learning_rate = o->learning_rate * c;
    }
}

/* one parameter array: moments m, v; corrected values formed in double */
static void adam_update_array(const Adam *o, float *param, const float *grad,
                              float *m, float *v, int n, unsigned long t)
{
    const float om1 = 1.0f - o->beta_1, om2 = 1.0f - o->beta_2;
    const double corr1 = 1.0 - pow((double)o->beta_1, (double)t);
    const double corr2 = 1.0 - pow((double)o->beta_2, (double)t);
    for (int i = 0; i < n; i++) {
        float a = m[i] * o->beta_1;
        float b = grad[i] * om1;
        m[i] = a + b;
    }
    for (int i = 0; i < n; i++) {
        float a = v[i] * o->beta_2;
        float g2 = grad[i] * grad[i];
        float b = g2 * om2;
        v[i] = a + b;
    }
    for (int i = 0; i < n; i++) {
        float mc = (float)((double)m[i] / corr1);
        float vc = (float)((double)v[i] / corr2);
        float num = mc * o->current_learning_rate;
        float den = sqrtf(vc) + o->epsilon;
        param[i] = param[i] - num / den;
    }
}

static void adam_update(const Adam *o, Dense *L)
{
    unsigned long t = o->iterations + 1;
    adam_update_array(o, L->w, L->dw, L->wm, L->wc, L->nin * L->nout, t);
    adam_update_array(o, L->b, L->db, L->bm, L->bc, L->nout, t);
}

/* The bits of a float, as eight hex digits. */
static unsigned bits_of(float x)
{
    uint32_t u;
    memcpy(&u, &x, sizeof u);
    return (unsigned)u;
}

static void print_bits(const char *name, const float *values, int count)
{
    printf("%s", name);
    for (int i = 0; i < count; i++) printf(" %08x", bits_of(values[i]));
    printf("\n");
}

/* ---- the training run --------------------------------------- */
int main(int argc, char **argv)
{
    const int bits = argc == 3 && strcmp(argv[2], "--bits") == 0;
    if (argc != 2 && !bits) {
        fprintf(stderr, "usage: %s SEED [--bits]\n", argv[0]);
        return 2;
    }
    char *end;
    errno = 0;
    unsigned long long seed = strtoull(argv[1], &end, 10);
    if (errno || *end || end == argv[1] || seed > 0xffffffffull || argv[1][0] == '-') {
        fprintf(stderr, "SEED must be a decimal unsigned 32-bit value\n");
        return 2;
    }
    mt_seed((uint32_t)seed);

    static float X[N][IN], X_val[N][IN];
    static long y[N], y_val[N];
    static float relu_out[N * HID], relu_din[N * HID];
    static float prob[N * CLASSES], loss_din[N * CLASSES];

    create_spiral_data(X, y);                 /* first 600 draws */
    Dense dense1, dense2;
    dense_init(&dense1, IN, HID, N);          /* next 128 draws */
    dense_init(&dense2, HID, CLASSES, N);     /* next 192 draws */
    Adam opt = { 1.0f, 1.0f, 0.001f, 1e-6f, 0.9f, 0.999f, 0 };

    for (unsigned long epoch = 0; epoch < EPOCHS + 1; epoch++) {
        dense_forward(&dense1, &X[0][0], N);
        relu_forward(dense1.out, relu_out, N * HID);
        dense_forward(&dense2, relu_out, N);
        float loss = softmax_ce_forward(dense2.out, y, prob, N);
        float acc = accuracy(prob, y, N);
        if (bits) {
            printf("epoch %lu %08x %08x %08x\n", epoch, bits_of(acc), bits_of(loss),
                   bits_of(opt.current_learning_rate));
        } else if (epoch % 100 == 0) {
            printf("epoch: %lu, acc: %g, loss: %g, lr: %g\n", epoch,
                   (double)acc, (double)loss, (double)opt.current_learning_rate);
            fflush(stdout);
        }
        softmax_ce_backward(prob, y, loss_din, N);
        dense_backward(&dense2, loss_din, N, 1);
        relu_backward(dense1.out, dense2.din, relu_din, N * HID);
        dense_backward(&dense1, relu_din, N, 0);
        adam_pre_update(&opt);
        adam_update(&opt, &dense1);
        adam_update(&opt, &dense2);
        opt.iterations++;                     /* post_update_params */
    }

    create_spiral_data(X_val, y_val);         /* next 600 draws */
    dense_forward(&dense1, &X_val[0][0], N);
    relu_forward(dense1.out, relu_out, N * HID);
    dense_forward(&dense2, relu_out, N);
    float vloss = softmax_ce_forward(dense2.out, y_val, prob, N);
    float vacc = accuracy(prob, y_val, N);
    if (bits) {
        printf("validation %08x %08x\n", bits_of(vacc), bits_of(vloss));
        print_bits("dense1.weights", dense1.w, IN * HID);
        print_bits("dense1.biases", dense1.b, HID);
        print_bits("dense2.weights", dense2.w, HID * CLASSES);
        print_bits("dense2.biases", dense2.b, CLASSES);
    } else {
        printf("validation, acc: %g, loss: %g\n", (double)vacc, (double)vloss);
    }
    fflush(stdout);

    dense_free(&dense2);
    dense_free(&dense1);
    return 0;
}
